/*
 * Runs model-written shell commands in the project root with secrets removed from the environment,
 * a time-out and capped output. Both shell tools meet in run_model_command once a command is
 * allowed, and in failed_command when a call fails. run_safe_command refuses whatever the shell
 * policy blocks and runs the rest confined.
 */
#include "zemble/ai/tools/run_safe_command.hpp"

#include <exception>
#include <stdexcept>

#include "zemble/ai/tools/shell_policy.hpp"
#include "zemble/ai/tools/tool_specs.hpp"
#include "zemble/ai/tools/tool_support.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::ai::tools {

namespace {

// Collects every string nested at any depth in arrays or objects; numbers, booleans and null add
// nothing.
void add_text(std::vector<std::string>& out, const Json& v) {
  if (v.is_string()) {
    out.push_back(v.get<std::string>());
  } else if (v.is_structured()) {
    for (const auto& item : v) add_text(out, item);
  }
}

}  // namespace

std::vector<std::string> session_secrets() {
  const SessionRecord& state = get_state();
  std::vector<std::string> secrets;
  // Each token is included only when it is set.
  for (const auto* token : {&state.auth.firebase_id_token, &state.auth.firebase_refresh_token})
    if (*token) secrets.push_back(**token);
  const Json& settings = state.user_settings;
  if (settings.is_object() && settings.contains("login") && settings["login"].is_object() &&
      settings["login"].contains("token"))
    add_text(secrets, settings["login"]["token"]);
  return secrets;
}

ProcessOptions model_command_options(bool confined) {
  ProcessOptions opts;
  opts.cwd = get_project_state().project_root;
  opts.environment = model_command_environment(session_secrets());
  opts.output_limit = SHELL_OUTPUT_LIMIT;
  // The confinement is built around the project root that was just stored as the working
  // directory.
  if (confined) opts.confine = model_confinement(*opts.cwd);
  return opts;
}

Awaitable<std::string> run_model_command(std::string command, bool confined) {
  // The check runs before any process option is built, so a command holding NUL starts nothing.
  if (command.find('\0') != std::string::npos)
    throw ZembleError("the command holds a NUL character");
  ProcessOptions opts = model_command_options(confined);
  const Json record = co_await utils::run_shell_command(std::move(command), SHELL_TIMEOUT, opts);
  co_return process_shell_output(record);
}

void check_shell_words(const std::string& command) {
  if (!shell_policy::split_words(command))
    throw ZembleError(
        "the command cannot be split into words (unclosed quote or trailing backslash)");
}

std::string failed_command(std::exception_ptr failure, const std::string& command) {
  // Cancelled is rethrown, so a reset is never turned into an error record.
  if (is_cancelled(failure)) std::rethrow_exception(failure);
  logger::root_log()->error("Error executing shell command '{}': {}", command, describe(failure));
  return shell_error(command, "Error running the command");
}

Awaitable<std::string> run_safe_command(std::string command) {
  const std::optional<Json>& config_slot = get_project_state().project_config;
  // With no project configuration, the policy is given JSON null.
  const Json project_config = config_slot ? *config_slot : Json(nullptr);
  logger::root_log()->info("[TOOL] run_safe_command('{}')", command);
  std::exception_ptr failure;
  try {
    command = py::strip(command);
    if (command.empty()) co_return shell_error(command, "Empty command received.");
    check_shell_words(command);
    const auto [blocked, message] = is_command_blocked(command, project_config);
    if (blocked) co_return shell_error(command, message.value_or(""));
    // Only commands the policy lets through reach here, and they always run confined.
    co_return co_await run_model_command(command, /*confined=*/true);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failed_command(failure, command);
}

}  // namespace zemble::ai::tools
