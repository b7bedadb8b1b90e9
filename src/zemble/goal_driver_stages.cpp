// The real stages and the terminal side of the goal steps.
#include "zemble/balance.hpp"
#include "zemble/build_issue.hpp"
#include "zemble/checkpoints.hpp"
#include "zemble/codebase.hpp"
#include "zemble/execution/compile_project.hpp"
#include "zemble/execution/detect_test_command.hpp"
#include "zemble/execution/generate_code.hpp"
#include "zemble/execution/lint_sources.hpp"
#include "zemble/execution/repair_tests.hpp"
#include "zemble/goal_driver_impl.hpp"
#include "zemble/goal_stages/goal_headline.hpp"
#include "zemble/goal_stages/load_prior_goal_context.hpp"
#include "zemble/goal_stages/pick_files.hpp"
#include "zemble/goal_stages/plan_subtasks.hpp"
#include "zemble/goal_stages/question_goal.hpp"
#include "zemble/goal_stages/restate_goal.hpp"
#include "zemble/goal_stages/suggest_goals.hpp"
#include "zemble/goal_stages/suggest_solution.hpp"
#include "zemble/refresh_codebase_summaries.hpp"
#include "zemble/setup_codebase.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::goal_driver {

// Fills every stage slot with a lambda that forwards to the matching module function.
// suggest_solution passes hours only when dev_time is a number, and generate_code turns a null
// subtask into nullopt.
GoalStages default_goal_stages() {
  GoalStages s;
  s.build_issue = [](const std::string& user_input) { return build_issue(user_input); };
  s.pick_files = [](Json issue) { return goal_stages::pick_files(std::move(issue)); };
  s.question_goal = [](Json issue, bool epic) { return goal_stages::question_goal(std::move(issue), epic); };
  s.restate_goal = [](Json issue) { return goal_stages::restate_goal(std::move(issue)); };
  s.suggest_solution = [](std::optional<std::string> previous, std::optional<std::string> feedback, Json dev_time) {
    std::optional<double> hours;
    if (dev_time.is_number()) hours = dev_time.get<double>();
    return goal_stages::suggest_solution(std::move(previous), std::move(feedback), hours);
  };
  s.suggest_goals = [](std::optional<Json> previous_goals, std::optional<std::string> feedback) {
    return goal_stages::suggest_goals(std::move(previous_goals), std::move(feedback));
  };
  s.run_suggest_goals = [](bool auto_accept) { return run_suggest_goals(auto_accept); };
  s.plan_subtasks = [] { return goal_stages::plan_subtasks(); };
  s.goal_headline = [] { return goal_stages::goal_headline(); };
  s.load_prior_goal_context = [](Json issue) { return goal_stages::load_prior_goal_context(std::move(issue)); };
  // The driver does not use the initialisation's outcome: it reports its own stops.
  s.setup_codebase = []() -> Awaitable<void> { co_await setup_codebase(); };
  s.refresh_codebase_summaries = [] { return refresh_codebase_summaries(); };
  s.generate_code = [](Json subtask, std::optional<ThinkingLevel> level) {
    return execution::generate_code(subtask.is_null() ? std::nullopt : std::optional<Json>(std::move(subtask)), level);
  };
  s.repair_tests = [](std::string command) { return execution::repair_tests(std::move(command)); };
  s.lint_sources = [] { return execution::lint_sources(); };
  s.compile_project = [] { return execution::compile_project(); };
  s.detect_test_command = [] { return execution::detect_test_command(); };
  s.ensure_balance = [] { return balance::ensure_balance(); };
  s.check_and_warn_low_balance = [] { return balance::check_and_warn_low_balance(); };
  s.create_new_checkpoint = [](const std::vector<std::string>& files) { return create_new_checkpoint(files); };
  s.revert_to_checkpoint = [] { return revert_to_checkpoint(); };
  s.set_project_files = [] { set_project_files(); };
  return s;
}

// Built on first use as a function-local static. It is returned by reference, so assigning to a
// slot changes what every later caller of goal_stages() gets.
GoalStages& goal_stages() {
  static GoalStages stages = default_goal_stages();
  return stages;
}

// Routes input through the TUI in the global state. enable_input and disable_input do nothing when
// there is no TUI. set_input_text throws std::runtime_error when there is no TUI or no input box.
// wait_for_input and get_choice throw ZembleError when there is no TUI.
GoalUi default_goal_ui() {
  GoalUi ui;
  ui.disable_input = [](const std::string& banner) {
    if (ZembleTui* tui = get_state().tui) tui->disable_input(banner);
  };
  ui.enable_input = [](const std::string& placeholder) {
    if (ZembleTui* tui = get_state().tui) tui->enable_input(placeholder);
  };
  ui.set_input_text = [](const std::string& text) {
    ZembleTui* tui = get_state().tui;
    if (!tui || !tui->input) throw std::runtime_error("no input box");
    tui->input->set_text(text);
  };
  ui.wait_for_input = []() -> Awaitable<std::string> {
    ZembleTui* tui = get_state().tui;
    if (!tui) throw ZembleError("no terminal to ask");
    co_return co_await tui->wait_for_input();
  };
  ui.get_choice = [](std::vector<std::string> keys) -> Awaitable<std::string> {
    ZembleTui* tui = get_state().tui;
    if (!tui) throw ZembleError("no terminal to ask");
    co_return co_await tui->get_choice(std::move(keys));
  };
  return ui;
}

// A static built once, like goal_stages(); assigning to a slot affects all later callers.
GoalUi& goal_ui() {
  static GoalUi ui = default_goal_ui();
  return ui;
}

}  // namespace zemble::goal_driver
