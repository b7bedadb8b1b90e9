/*
 * Handles /upgrade. It first asks _installer_manages_package whether the configured installer owns
 * the package; if not, it prints a yellow notice and stops. Otherwise it disables input, builds
 * the installer's upgrade command line for env::PACKAGE_NAME, runs it in a shell with a 300-second
 * limit and reports success or failure. GiveInputBack re-enables input on every way out.
 */
#include "zemble/command_handlers/on_upgrade_command.hpp"

#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/look_for_updates.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::command_handlers {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* FAILED = "\nUpgrade failed. Please upgrade manually.";

std::shared_ptr<spdlog::logger> app_log() { return logger::get_logger("zemble"); }

// The installer's name as the user configured it, for the notice.
std::string installer_name() {
  const std::string installer = env::installer();
  // An empty installer setting is shown as "a supported installer".
  return installer.empty() ? "a supported installer" : installer;
}

Awaitable<void> run_upgrade() {
  // The upgrade argument may hold several words; for example, "install -U" becomes two arguments
  // before the package name.
  std::vector<std::string> args = py::split_whitespace(env::installer_upgrade_arg());
  args.emplace_back(env::PACKAGE_NAME);
  const std::optional<std::string> line = installer_command_line(args);
  // Without a command line the installer could not be found; the throw is reported like any other
  // failure.
  if (!line) throw ZembleError("the installer is no longer found");
  auto running = utils::run_shell_command(*line, 300.0);  // apart from co_await: g++ 12
  const Json result = co_await std::move(running);
  const Json rc = result.value("returncode", Json());
  // Only a numeric return code equal to zero counts as success. A missing or non-numeric code is a
  // failure, and stderr is logged.
  if (rc.is_number() && rc.get<double>() == 0) {
    utils::cout("\nUpgrade complete. Please restart Zemble for changes to take effect.", "green");
  } else {
    const Json err = result.value("stderr", Json());
    app_log()->error("Upgrade failed: {}", err.is_string() ? err.get<std::string>() : err.dump());
    utils::cout(FAILED, "red");
  }
}

struct GiveInputBack {
  ~GiveInputBack() {
    if (ZembleTui* tui = get_state().tui) tui->enable_input();
  }
};

}  // namespace

Awaitable<void> on_upgrade_command() {
  auto check = _installer_manages_package();
  if (!co_await std::move(check)) {
    utils::cout("\nZemble was not installed with " + installer_name() +
                    ", so it cannot be upgraded using this command.",
                "yellow");
    co_return;
  }
  if (ZembleTui* tui = get_state().tui) tui->disable_input("Upgrading Zemble");
  GiveInputBack input;
  std::exception_ptr failure;
  try {
    co_await run_upgrade();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Cancellation passes on, and GiveInputBack still re-enables input.
    if (is_cancelled(failure)) std::rethrow_exception(failure);
    app_log()->error("An unexpected error occurred during upgrade: {}", describe(failure));
    utils::cout(FAILED, "red");
  }
}

}  // namespace zemble::command_handlers
