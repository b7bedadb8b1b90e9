// /goal in a terminal application without a terminal: the goal task it stores and clears.
#include <gtest/gtest.h>

#include <fstream>

#include "../app/app_fixture.hpp"
#include "zemble/command_handlers/on_goal_command.hpp"
#include "zemble/goal_driver.hpp"

namespace zemble::testing {
namespace {

using goal_driver::Json;

// Runs /goal inside the full application fixture with stages that answer at once, except
// suggest_solution. That stage sleeps for an hour, so a goal that has started stays running until
// the test cancels it.
class GoalCommandApp : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // goal_stages() returns a reference that outlives the test, so it is saved here and restored
    // in TearDown. Otherwise later tests would inherit these fakes.
    saved_ = goal_driver::goal_stages();
    std::ofstream(dir_ / "project/.zemblerc") << "{}";
    auto& s = goal_driver::goal_stages();
    s.build_issue = [](const std::string& text) {
      // Every goal is built as #full-auto with full_auto true, so the run skips the clarification
      // step, as ClarificationFlags shows.
      return Json{{"goal", text}, {"files", Json::array()}, {"directives", {"#full-auto"}}, {"full_auto", true}};
    };
    s.pick_files = [](Json) -> Awaitable<std::vector<std::string>> { co_return std::vector<std::string>{"a"}; };
    // The proposal never comes: the goal stays running until it is cancelled.
    s.suggest_solution = [](std::optional<std::string>, std::optional<std::string>, Json) -> Awaitable<Json> {
      co_await sleep_for(std::chrono::hours(1));
      co_return Json::object();
    };
    s.load_prior_goal_context = [](Json) -> Awaitable<std::optional<std::string>> { co_return std::nullopt; };
    s.ensure_balance = []() -> Awaitable<bool> { co_return true; };
    s.set_project_files = [] {};
    s.setup_codebase = nullptr;
    s.refresh_codebase_summaries = nullptr;
  }
  void TearDown() override {
    goal_driver::goal_stages() = saved_;
    AppFixture::TearDown();
  }
  // Answers the pending input with `text` once the command asks for it.
  void answer(const std::string& text) {
    // Waiting until the future exists and is still pending makes sure the answer goes to the
    // prompt the command is blocked on now, not to one already answered.
    run_until([&] { return app_->input_future && !app_->input_future->done(); });
    app_->input_future->set_result(text);
  }
  goal_driver::GoalStages saved_;
};

// Starting a second /goal cancels the running first goal. The first command's cleanup must then
// leave current_goal_task alone, because it now names the second goal.
TEST_F(GoalCommandApp, ASupersededGoalsCleanUpLeavesTheNewerTaskAlone) {
  start();
  get_state().auth.user_id = "u";
  get_state().auth.firebase_id_token = "t";
  WorkflowState& wf = get_workflow_state();

  Task first = spawn_task(command_handlers::on_goal_command(std::nullopt), "first /goal");
  answer("first goal");
  run_until([&] { return wf.current_goal_task.has_value(); });
  // Keeps a copy of the first goal's handle so the test can later check that the stored task has
  // changed.
  const Task first_goal = *wf.current_goal_task;
  EXPECT_EQ(wf.last_goal, "first goal");

  Task second = spawn_task(command_handlers::on_goal_command(std::vector<std::string>{"continue"}), "second /goal");
  // The first goal is cancelled before the second command has even received its goal text.
  run_until([&] { return first_goal.done(); });
  EXPECT_TRUE(first_goal.cancelled());
  // Surrounding whitespace and the newline are trimmed, which gives last_goal "second goal".
  answer("  second goal \n");
  // Both conditions are needed: the first command must have finished its cleanup, and the stored
  // task must by then be a different one.
  run_until([&] { return first.done() && wf.current_goal_task && !(*wf.current_goal_task == first_goal); });
  const Task second_goal = *wf.current_goal_task;
  EXPECT_EQ(wf.last_goal, "second goal");
  EXPECT_EQ(wf.goal_status, std::nullopt);
  EXPECT_TRUE(wf.issue.at("prev_goal_context").is_null()) << "continue: no context file, no summary";

  // Cancelling the running goal ends the second command. That command records "cancelled", clears
  // the stored task and returns input to command mode.
  second_goal.cancel();
  run_until([&] { return second.done(); });
  EXPECT_EQ(wf.goal_status, "cancelled");
  EXPECT_FALSE(wf.current_goal_task.has_value());
  EXPECT_EQ(wf.input_mode, InputMode::COMMAND);
}

// An answer made only of whitespace counts as empty. The command prints the empty-input line and
// never starts a goal task.
TEST_F(GoalCommandApp, AnEmptyGoalIsNotRun) {
  start();
  Task command = spawn_task(command_handlers::on_goal_command(std::nullopt), "/goal");
  answer(" \n ");
  run_until([&] { return command.done(); });
  EXPECT_NE(screen().find("Goal input cancelled or empty."), std::string::npos);
  EXPECT_FALSE(get_workflow_state().current_goal_task.has_value());
}

}  // namespace
}  // namespace zemble::testing
