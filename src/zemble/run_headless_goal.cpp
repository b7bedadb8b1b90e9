/*
 * Runs a goal file named in the command-line options once at start-up. run_headless_goal reads and
 * normalizes the file, waits for the automatic sign-in task, checks that a token and user id were
 * stored, then awaits the goal driver through run_goal. Two function-local statics carry the
 * outcome out: goal_succeeded feeds headless_exit_status, and stderr_lines gathers messages for
 * take_headless_stderr. Neither is synchronized, so every access belongs on the loop thread.
 */
#include "zemble/run_headless_goal.hpp"

#include <exception>

#include "zemble/exceptions.hpp"
#include "zemble/goal_driver.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/atomic_file.hpp"
#include "zemble/support/charset.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble {
namespace {

using Json = nlohmann::ordered_json;

// Loop thread only.
std::vector<std::string>& stderr_lines() {
  static std::vector<std::string> lines;
  return lines;
}
bool& goal_succeeded() {
  static bool succeeded = false;
  return succeeded;
}

// `data` with every byte that is not part of a well-formed UTF-8 sequence left out.
std::string drop_invalid_utf8(const std::string& data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size();) {
    std::size_t len = 1;
    while (len <= 4 &&
           !(i + len <= data.size() && web::is_valid_utf8(std::string_view(data).substr(i, len))))
      ++len;
    if (len <= 4) out.append(data, i, len);
    i += len <= 4 ? len : 1;
  }
  return out;
}

void write_stderr(const std::string& line) { stderr_lines().push_back(line); }

void close_application() {
  if (ZembleTui* tui = get_state().tui) tui->exit();
}

// The file's whole text: invalid UTF-8 dropped, line ends made "\n". Throws std::system_error
// (a folder too).
std::string read_goal_text(const std::string& path) {
  const std::string raw = drop_invalid_utf8(read_file(path));
  std::string text;
  // A lone \r and a \r\n pair each become one \n, and a lone \n is kept. Example: "a\r\nb\rc"
  // becomes "a\nb\nc".
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r') {
      text += raw[i];
    } else {
      text += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    }
  }
  return text;
}

// Runs the goal as the current goal task and reports its outcome; errors reach the caller.
Awaitable<void> run_goal(std::string goal_text, bool exit_on_complete) {
  WorkflowState& wf = get_workflow_state();
  Task task = utils::background_task(goal_driver::goal_driver(std::move(goal_text)), "cli goal");
  // The task is recorded in current_goal_task before it is awaited, and the wait goes through a
  // copy taken from that field.
  wf.current_goal_task = task;
  std::exception_ptr failure;
  try {
    Task current = *wf.current_goal_task;
    auto waiting = current.wait();
    co_await std::move(waiting);
  } catch (...) {
    failure = std::current_exception();
  }
  // A cancelled goal returns without touching goal_succeeded. The flag keeps the false set by
  // run_headless_goal, and the application is not closed even with --exit.
  if (failure && is_cancelled(failure)) {
    utils::cout("\nCLI goal cancelled by user.", "yellow");
    write_stderr("CLI goal cancelled by user.");
    co_return;
  }
  // Other errors are only logged, not rethrown, and the outcome is still read from goal_status.
  if (failure)
    logger::root_log()->error("Error while awaiting the CLI goal driver: {}", describe(failure));
  const std::optional<std::string> status = get_workflow_state().goal_status;
  goal_succeeded() = status == "success";
  // Without --exit, or with status "cancelled", the application stays open. Any other status,
  // including none, writes a one-line verdict and closes it. Example: "failure" writes "CLI goal
  // failed.", and an unset status writes the generic line.
  if (!exit_on_complete || status == "cancelled") co_return;
  write_stderr(status == "success"   ? "CLI goal completed successfully."
               : status == "failure" ? "CLI goal failed."
                                     : "CLI goal did not complete successfully.");
  close_application();
}

}  // namespace

Awaitable<void> run_headless_goal() {
  SessionRecord& state = get_state();
  const Json& cli = state.cli_options;
  // No options object, no goal key, or a goal that py::truthy finds false means there is no
  // headless run.
  if (!cli.is_object() || !cli.contains("goal") || !py::truthy(cli["goal"])) co_return;
  // A goal value that is not text is turned into its JSON text and used as the path.
  const std::string goal_path =
      cli["goal"].is_string() ? cli["goal"].get<std::string>() : py::dumps(cli["goal"]);
  const bool exit_on_complete = py::truthy(cli.value("exit", Json(false)));
  // Set before any step can fail, so every early return below leaves the exit status at 1.
  goal_succeeded() = false;

  std::string goal_text;
  try {
    goal_text = read_goal_text(goal_path);
  } catch (const std::exception& e) {
    utils::cout("\nFailed to read goal file: " + goal_path, "red");
    logger::root_log()->error("Error reading CLI goal file {}: {}", goal_path, e.what());
    write_stderr("Error: failed to read goal file " + goal_path + ": " + e.what());
    if (exit_on_complete) close_application();
    co_return;
  }

  if (TaskHandle auto_task = state.tasks.auto_login_task) {
    // join, not wait: a sign-in that failed or was stopped leaves the decision to the test below.
    auto joining = auto_task->join();
    co_await std::move(joining);
    if (std::exception_ptr e = auto_task->error(); e && !is_cancelled(e))
      logger::root_log()->debug("auto_login_task raised an exception: {}", describe(e));
  }
  // Sign-in is judged only by a stored token and user id, both non-empty. An error from the
  // sign-in task is only logged at debug level.
  const AuthState& auth = state.auth;
  if (!auth.firebase_id_token || auth.firebase_id_token->empty() || !auth.user_id ||
      auth.user_id->empty()) {
    const std::string msg = "\nAutomatic login failed; aborting CLI goal: " + goal_path;
    utils::cout(msg, "red");
    write_stderr(msg);
    if (exit_on_complete) close_application();
    co_return;
  }

  // Cleared so that a status left from an earlier goal cannot be read as this goal's outcome.
  get_workflow_state().goal_status.reset();
  goal_driver::goal_ui().disable_input("Running goal from CLI");
  bool errored = false;
  try {
    auto running = run_goal(std::move(goal_text), exit_on_complete);
    co_await std::move(running);
  } catch (...) {
    errored = true;
  }
  // This path closes the application even without --exit.
  if (errored) {
    write_stderr("Error running the CLI goal.");
    close_application();
  }
}

std::optional<int> headless_exit_status(const Json& cli_options) {
  if (!cli_options.is_object() || !cli_options.contains("goal") || !py::truthy(cli_options["goal"]))
    return std::nullopt;
  // Reads the flag left by the last run, which becomes true only when run_goal saw the status
  // "success".
  return goal_succeeded() ? 0 : 1;
}

std::vector<std::string> take_headless_stderr() {
  std::vector<std::string> lines;
  // The swap hands over the collected lines and leaves the static vector empty for later writes.
  lines.swap(stderr_lines());
  return lines;
}

}  // namespace zemble
