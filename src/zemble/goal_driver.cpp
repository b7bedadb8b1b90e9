/*
 * Drives one goal or epic from the typed text to a recorded outcome. goal_driver sets the workflow
 * mode, clears goal_status, then awaits run_steps and turns whatever it throws into a status:
 * Cancelled is marked "cancelled" and rethrown, while any other error is marked "failure", logged,
 * printed and tracked. run_steps checks the sign-in and balance gates, then runs the steps in
 * fixed order. An epic ends after goal suggestion; a goal goes on through code, tests, lint, build
 * and commit, prints the savings and starts a file-list refresh it does not wait for. Both exits
 * hand the prompt back through _restore_goal_driver_input.
 */
#include "zemble/goal_driver.hpp"

#include <cmath>

#include "zemble/analytics.hpp"
#include "zemble/goal_driver_impl.hpp"

namespace zemble::goal_driver {
namespace {

using detail::banner;
using detail::issue;

// "100" for a whole rate, else two decimals ("85.50").
std::string rate_display(double rate) {
  // Only finite rates reach the floor check, so infinity or NaN take the two-decimal branch; 85.0
  // prints "85" and 85.5 prints "85.50".
  if (std::isfinite(rate) && rate == std::floor(rate)) return fmt::format("{:.0f}", rate);
  return fmt::format("{:.2f}", rate);
}

void print_savings() {
  const auto it = issue().find("dev_time");
  const std::optional<double> dev_time = it == issue().end() ? std::nullopt : _dev_time_hours(*it);
  // !(x > 0) also rejects NaN, so only a positive hour count is added to usage.total_dev_time and
  // printed. Example: 2.5 h at a rate of 80 gives cost_saved 200, shown as "$200 [$80/h]".
  if (!dev_time || !(*dev_time > 0)) return;
  get_state().usage.total_dev_time += *dev_time;
  const double rate = utils::get_dev_rate();
  const double cost_saved = *dev_time * rate;
  tui::StyledText line;
  line.append("\nPS: You saved ~" + utils::format_hours_to_h_m(*dev_time) + " of developer time, saving you ~",
              "white");
  line.append("$" + py::group_thousands(static_cast<long long>(py::round_half_even(cost_saved, 0))), "green");
  line.append(" [$" + rate_display(rate) + "/h]");
  utils::cout(line);
}

// Rebuilds the file list after the goal without waiting for it; a failure is only logged.
void start_background_refresh() {
  auto refresh = []() -> Awaitable<void> {
    try {
      co_await run_in_worker([] { detail::stage(goal_stages().set_project_files, "set_project_files")(); });
    } catch (...) {
      // Cancelled is rethrown so the background task still stops on cancellation; any other
      // failure is only logged.
      if (is_cancelled(std::current_exception())) throw;
      detail::log_exception("Background refresh of the project files failed", std::current_exception());
    }
  };
  utils::background_task(refresh(), "refresh_project_files");
}

// The gates and the steps; returns normally at a gate or at the end.
Awaitable<void> run_steps(std::string user_input, bool continue_previous, bool epic,
                          std::optional<std::string> epic_text) {
  const auto& auth = get_state().auth;
  if (!auth.user_id || auth.user_id->empty() || !auth.firebase_id_token || auth.firebase_id_token->empty()) {
    utils::cout("\nYou must be logged in to use Zemble.", "red");
    co_return;
  }
  // Runs only after the sign-in check passes; a false result ends the goal with goal_status left
  // unset.
  if (!co_await detail::stage(goal_stages().ensure_balance, "ensure_balance")()) {
    utils::cout("\nInsufficient balance, unable to continue.", "red");
    analytics::track_low_balance(get_state().auth.user_id);
    co_return;
  }
  co_await prep_system(user_input, continue_previous);
  _attach_epic_context(epic_text);
  co_await run_pick_files();

  const bool full_auto = detail::flag("full_auto");
  const bool clarify = detail::flag("clarify");
  const bool no_clarify = detail::flag("no_clarify");
  // A #clarify directive overrides both skips, and #no-clarify is ignored under #full-auto, which
  // prints its own message.
  if (full_auto && !clarify) {
    utils::cout("\n#full-auto directive detected. Skipping clarification step.", "yellow");
  } else if (!full_auto && no_clarify && !clarify) {
    utils::cout("\n#no-clarify directive detected. Skipping clarification step.", "yellow");
  } else {
    co_await run_question_goal(epic);
  }
  // Files are picked again only when clarification added entries to the issue.
  if (!detail::list_or_empty(issue(), "clarification").empty()) co_await run_pick_files();

  if (epic) {
    co_await detail::stage(goal_stages().run_suggest_goals, "run_suggest_goals")(full_auto);
    utils::cout("\nEpic goals created and saved. Zem on! 🤘", "green");
    analytics::track_goal_success(get_state().auth.user_id);
    co_await detail::stage(goal_stages().check_and_warn_low_balance, "check_and_warn_low_balance")();
    get_workflow_state().goal_status = "success";
    co_return;
  }

  co_await run_suggest_solution(full_auto);
  co_await run_plan_subtasks();
  co_await run_generate_code();
  print_explanations();
  save_context(get_workflow_state().issue);
  co_await run_repair_tests();
  co_await run_lint_sources();
  co_await run_compile_project();
  co_await run_auto_commit();
  utils::cout("\nTask completed! Zem on! 🤘", "green");
  print_savings();
  analytics::track_goal_success(get_state().auth.user_id);
  co_await detail::stage(goal_stages().check_and_warn_low_balance, "check_and_warn_low_balance")();
  get_workflow_state().goal_status = "success";
  start_background_refresh();
}

}  // namespace

void _attach_epic_context(const std::optional<std::string>& epic_text) {
  // Whitespace-only epic text is not stored and does not erase an epic_text already in the issue.
  if (epic_text && !py::strip(*epic_text).empty()) issue()["epic_text"] = *epic_text;
}

void _restore_goal_driver_input() {
  // When the epic command owns input restoration, it gives the prompt back itself, so
  // receive_command is skipped here.
  if (!get_workflow_state().epic_input_restoration_owned) utils::receive_command();
}

Awaitable<void> goal_driver(std::string user_input, bool continue_previous, bool epic,
                            std::optional<std::string> epic_text) {
  WorkflowState& wf = get_workflow_state();
  if (epic) {
    banner("Starting epic decomposition");
    wf.workflow_mode = "epic";
    wf.epic = Json::object();
  } else {
    banner("Starting goal execution");
    wf.workflow_mode = "goal";
  }
  wf.goal_status.reset();
  utils::save_last_goal(user_input);

  std::exception_ptr failure;
  try {
    co_await run_steps(std::move(user_input), continue_previous, epic, std::move(epic_text));
  } catch (...) {
    failure = std::current_exception();
  }
  // goal_status is recorded before rethrowing, so the cancelled outcome is set even though the
  // exception propagates.
  if (failure && is_cancelled(failure)) {
    get_workflow_state().goal_status = "cancelled";
    _restore_goal_driver_input();
    std::rethrow_exception(failure);
  }
  if (failure) {
    const std::string message = "\nFailed to complete goal.";
    get_workflow_state().goal_status = "failure";
    detail::log_exception(message, failure);
    utils::cout(message, "red");
    analytics::track_goal_failure(get_state().auth.user_id, describe(failure));
  }
  _restore_goal_driver_input();
}

}  // namespace zemble::goal_driver
