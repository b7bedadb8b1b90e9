/*
 * Handles /read-goal-set. It resolves the argument to a file inside the project root, loads and
 * validates that file on a worker, and runs the goal set as a background task that the command
 * waits for. on_read_goal_set_command spawns _read_goal_set as the task recorded in
 * current_read_goal_set_task. That task runs _load_and_run, which spawns the goal run and records
 * it both in the shared `iteration` handle and in current_goals_iteration_task. On the way out,
 * each field is cleared only while it still holds this command's task, and then the prompt is
 * given back.
 */
#include "zemble/command_handlers/on_read_goal_set_command.hpp"

#include <cctype>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "zemble/checkpoints_store.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/goal_driver.hpp"
#include "zemble/goal_sets/read_goal_set.hpp"
#include "zemble/goal_sets/run_goal_set.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/utils.hpp"

namespace zemble::command_handlers {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

auto goal_set_command_log() { return logger::get_logger("on_read_goal_set_command"); }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// "\\server\share" with either separator: a Windows network drive.
bool has_unc_prefix(const std::string& p) {
  // The check needs five or more characters, two leading separators, a non-empty server name, a
  // separator after it and a non-separator after that. For example, "//srv/s" is true, "//srv/" is
  // false and "///ab" is false.
  if (p.size() < 5 || !is_separator(p[0]) || !is_separator(p[1])) return false;
  std::size_t i = 2;
  const std::size_t server = i;
  while (i < p.size() && !is_separator(p[i])) ++i;
  if (i == server || i == p.size()) return false;
  return i + 1 < p.size() && !is_separator(p[i + 1]);
}

// The last path component has a suffix: its last dot is neither its first nor its last character.
bool has_suffix(std::string path_text) {
  while (path_text.size() > 1 && path_text.back() == '/') path_text.pop_back();
  const std::size_t slash = path_text.find_last_of('/');
  const std::string name = slash == std::string::npos ? path_text : path_text.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // For example, "goals.md" is true, while ".goals", "goals." and "goals" are all false.
  return dot != std::string::npos && dot != 0 && dot + 1 != name.size();
}

Json _load_and_validate_goals(const fs::path& file_path) {
  Json goal_set = read_goal_set(file_path);
  return std::move(validate_goal_set(goal_set));
}

void _report_load_error(const std::string& message) { utils::cout("\n" + message, "red"); }

// Rethrows the stored exception only to test its type; any other type gives false.
bool is_validation_error(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const GoalValidationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

Awaitable<void> _run_loaded_goals(Json goal_set, fs::path file) {
  auto running = run_goal_set(std::move(goal_set), std::move(file));
  (void)co_await std::move(running);
}

// Steps from the arguments to the end of the run; errors and cancellation reach the caller.
Awaitable<void> _load_and_run(std::optional<std::vector<std::string>> params,
                              std::shared_ptr<TaskHandle> iteration) {
  // Exactly one argument is required, so a path containing spaces must arrive as a single word.
  if (!params || params->size() != 1) {
    utils::cout(
        "\nError: /read-goal-set requires one filename or filepath. Usage: /read-goal-set "
        "<filename-or-path>",
        "red");
    co_return;
  }
  const std::string path_text = params->front();
  std::pair<fs::path, Json> loaded;
  std::exception_ptr load_error;
  try {
    // Resolving, reading and validating block, so they run on a worker; the path is captured by
    // value for that thread.
    auto loading = run_in_worker([path_text] { return _load_goal_file(path_text); });
    loaded = co_await std::move(loading);
  } catch (...) {
    load_error = std::current_exception();
  }
  if (load_error) {
    // Cancellation is passed on before any message is printed.
    if (is_cancelled(load_error)) std::rethrow_exception(load_error);
    // The error's own text is not shown: it may name files outside the project.
    _report_load_error(is_validation_error(load_error) ? "Invalid goal file"
                                                       : "Unable to read goal set");
    co_return;
  }
  const Json& goals = loaded.second["goals"];
  // An empty goal list, or one in which every goal has "complete" true, ends with a yellow notice
  // and starts no run.
  if (goals.empty()) {
    utils::cout("\nNo goals found in the file", "yellow");
    co_return;
  }
  if (std::all_of(goals.begin(), goals.end(),
                  [](const Json& g) { return g.value("complete", false); })) {
    utils::cout("\nNo incomplete goals remain in '" + path_text + "'.", "yellow");
    co_return;
  }
  Task task =
      utils::background_task(_run_loaded_goals(std::move(loaded.second), loaded.first), "goal set");
  *iteration = task;
  get_workflow_state().current_goals_iteration_task = task;
  auto waiting = task.wait();
  co_await std::move(waiting);
}

// The command's own work, run as the task recorded in current_read_goal_set_task.
Awaitable<void> _read_goal_set(std::optional<std::vector<std::string>> params,
                               std::shared_ptr<TaskHandle> iteration) {
  std::exception_ptr failure;
  try {
    auto body = _load_and_run(std::move(params), iteration);
    co_await std::move(body);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A cancelled load or run ends quietly with a debug line; any other failure gets a red line with
  // its text and an error log entry.
  if (is_cancelled(failure)) {
    goal_set_command_log()->debug("Loaded goal iteration was cancelled by the user.");
    co_return;
  }
  utils::cout("\nAn error occurred during loaded goal iteration: " + describe(failure), "red");
  goal_set_command_log()->error("Unexpected error during loaded goal iteration: {}", describe(failure));
}

}  // namespace

bool _is_absolute_path(const std::string& p) {
  // Windows forms are also checked by hand, so "C:\x" and "\\srv\share" are refused on any host,
  // even where fs::path calls them relative.
  if (fs::path(p).is_absolute()) return true;
  const bool drive = p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) &&
                     p[1] == ':' && is_separator(p[2]);
  return drive || has_unc_prefix(p);
}

fs::path _resolve_goal_file(const std::string& path_text) {
  if (_is_absolute_path(path_text)) throw std::invalid_argument("absolute paths are not permitted");
  // Link by link, dangling links included, so no link can lead the read out of the project.
  const fs::path root = checkpoints_detail::resolve_path(get_project_state().project_root);
  // A name without separators, such as "plan.md", is looked up under env::ZEMBLE_DIR in the root;
  // "docs/plan.md" is taken relative to the root itself.
  const bool bare = path_text.find_first_of("/\\") == std::string::npos;
  const fs::path base = bare ? root / env::ZEMBLE_DIR : root;
  const fs::path candidate = checkpoints_detail::resolve_path(base / path_text);
  // Both the root and the candidate are resolved the same way, so ".." steps or links that lead
  // outside the root are refused.
  if (!checkpoints_detail::is_inside(candidate, root))
    throw std::invalid_argument("the path must remain within the project root");
  return candidate;
}

std::pair<fs::path, Json> _load_goal_file(const std::string& path_text) {
  const fs::path resolved = _resolve_goal_file(path_text);
  try {
    return {resolved, _load_and_validate_goals(resolved)};
  } catch (const std::system_error& e) {
    // Only a missing file whose name has no suffix is retried. For example, a missing "plan" tries
    // "plan.md", while a missing "plan.txt" or any other read error passes on.
    if (e.code() != std::errc::no_such_file_or_directory || has_suffix(path_text)) throw;
  }
  // The ".md" form is resolved again, so it is checked against the root as well.
  const fs::path with_md = _resolve_goal_file(path_text + ".md");
  return {with_md, _load_and_validate_goals(with_md)};
}

Awaitable<void> on_read_goal_set_command(std::optional<std::vector<std::string>> params) {
  // Input is disabled before the task starts; receive_command near the end gives it back.
  goal_driver::goal_ui().disable_input("Loading goals");
  WorkflowState& wf = get_workflow_state();
  auto iteration = std::make_shared<TaskHandle>();
  // The work runs as a task of its own, so the reset finds it through the recorded handle.
  const Task load =
      utils::background_task(_read_goal_set(std::move(params), iteration), "read-goal-set");
  wf.current_read_goal_set_task = load;
  std::exception_ptr cancelled;
  try {
    auto joining = load.join();
    // An exception from the join is caught so that the fields are still cleared and the prompt
    // still comes back.
    co_await std::move(joining);
  } catch (...) {
    cancelled = std::current_exception();
  }
  // Only our own handles: another command may have stored its task meanwhile.
  if (wf.current_read_goal_set_task == load) wf.current_read_goal_set_task.reset();
  if (*iteration && wf.current_goals_iteration_task == *iteration)
    wf.current_goals_iteration_task.reset();
  utils::receive_command();
  // Any exception from the join leads to cancelling the load task; the exception itself is not
  // passed on.
  if (cancelled) load.cancel();
}

}  // namespace zemble::command_handlers
