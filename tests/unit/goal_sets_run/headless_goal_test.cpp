// The goal file named on the command line: its outcome on standard error (kept for after the
// full-screen interface) and as the process exit status.
#include <gtest/gtest.h>

#include "../goal/goal_fixture.hpp"
#include "zemble/run_headless_goal.hpp"

namespace zemble::testing {
namespace {

// build_issue is wrapped to record each goal text it gets. pick_files is scripted: "FAIL" throws
// and "SLOW" waits an hour, so a run can be cancelled while that goal is underway.
class HeadlessGoal : public GoalFixture {
 protected:
  void SetUp() override {
    GoalFixture::SetUp();
    // Drains stderr lines left over from setup, so each test sees only the lines its own runs
    // produce.
    take_headless_stderr();
    auto& s = goal_driver::goal_stages();
    auto build = s.build_issue;
    s.build_issue = [this, build](const std::string& text) {
      texts_.push_back(text);
      return build(text);
    };
    s.pick_files = [](Json issue) -> Awaitable<std::vector<std::string>> {
      const std::string goal = issue.value("goal", "");
      if (goal.find("FAIL") != std::string::npos) throw ZembleError("no model answered");
      if (goal.find("SLOW") != std::string::npos) {
        auto waiting = sleep_for(std::chrono::hours(1));
        co_await std::move(waiting);
      }
      co_return std::vector<std::string>{"a.txt"};
    };
    directives_ = {"#full-auto"};
  }
  void TearDown() override {
    // The CLI options are cleared, so a goal path or --exit flag cannot reach a later test's
    // status().
    get_state().cli_options = Json::object();
    GoalFixture::TearDown();
  }
  // Runs the goal file `rel` (under the project) with or without --exit.
  std::vector<std::string> run_file(const std::string& rel, bool exit) {
    get_state().cli_options = {{"goal", (root_ / rel).string()}, {"exit", exit}};
    run_until_complete(run_headless_goal());
    return take_headless_stderr();
  }
  // The exit status is derived only from the CLI options. With no goal it is nullopt rather than 0
  // or 1.
  std::optional<int> status() { return headless_exit_status(get_state().cli_options); }
  std::vector<std::string> texts_;
};

TEST_F(HeadlessGoal, WithoutAGoalNothingRuns) {
  // Neither an absent goal nor an empty goal string runs anything, even with --exit set.
  for (const Json& cli : {Json::object(), Json{{"goal", ""}, {"exit", true}}}) {
    get_state().cli_options = cli;
    run_until_complete(run_headless_goal());
    EXPECT_TRUE(take_headless_stderr().empty());
    EXPECT_TRUE(printed().empty());
    EXPECT_EQ(status(), std::nullopt);
  }
  EXPECT_TRUE(texts_.empty());
}

TEST_F(HeadlessGoal, OutcomeLinesAndExitStatus) {
  // CRLF and a lone CR both become LF, and the two invalid bytes are dropped, leaving two spaces.
  // The valid multi-byte pair is kept, as the recorded text shows.
  write("ok.md", "line one\r\nline two\rcaf\xc3\xa9 \xff\xfe end\n");
  EXPECT_EQ(run_file("ok.md", true), std::vector<std::string>{"CLI goal completed successfully."});
  EXPECT_EQ(texts_.back(), "line one\nline two\ncaf\xc3\xa9  end\n");
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(banners_.front(), "Running goal from CLI");
  // The goal's task handle stays in the workflow state after the run and is finished.
  ASSERT_TRUE(get_workflow_state().current_goal_task.has_value());
  EXPECT_TRUE(get_workflow_state().current_goal_task->done());

  write("bad.md", "please FAIL");
  EXPECT_EQ(run_file("bad.md", true), std::vector<std::string>{"CLI goal failed."});
  EXPECT_EQ(status(), 1);

  // Without --exit the goal driver's own messages are all there is.
  EXPECT_TRUE(run_file("bad.md", false).empty());
  EXPECT_EQ(status(), 1);
  EXPECT_TRUE(run_file("ok.md", false).empty());
  EXPECT_EQ(status(), 0);

  balance_ok_ = false;  // the driver stops at its gate: no status at all
  // A goal stopped before it produced any status is reported as not completed and exits with 1.
  EXPECT_EQ(run_file("ok.md", true),
            std::vector<std::string>{"CLI goal did not complete successfully."});
  EXPECT_EQ(status(), 1);
}

TEST_F(HeadlessGoal, AnUnreadableFileIsReportedThreeWays) {
  // A missing file is reported on stderr with the reason appended, printed in red, and gives
  // status 1.
  const std::string path = (root_ / "missing.md").string();
  const auto err = run_file("missing.md", true);
  ASSERT_EQ(err.size(), 1u);
  EXPECT_TRUE(err[0].starts_with("Error: failed to read goal file " + path + ": ")) << err[0];
  EXPECT_TRUE(has(printed(), "red|\nFailed to read goal file: " + path));
  EXPECT_EQ(status(), 1);
  // A directory in place of the file also fails with one stderr line, and no goal text is ever
  // built.
  fs::create_directory(root_ / "folder.md");
  EXPECT_EQ(run_file("folder.md", false).size(), 1u);
  EXPECT_TRUE(texts_.empty());
}

TEST_F(HeadlessGoal, NotSignedInTheGoalDoesNotRun) {
  write("ok.md", "goal");
  // Removing the token makes the command wait on the automatic sign-in task. That task fails here,
  // so the goal is aborted before any issue is built, and the earlier goal_status stays as it was.
  get_state().auth.firebase_id_token.reset();
  get_workflow_state().goal_status = "success";  // from an earlier goal: left alone
  // A sign-in that failed is only logged; the sign-in test decides.
  get_state().tasks.auto_login_task = spawn_task([]() -> Awaitable<void> {
    throw std::runtime_error("token refresh failed");
    co_return;
  }());
  const std::string msg =
      "\nAutomatic login failed; aborting CLI goal: " + (root_ / "ok.md").string();
  EXPECT_EQ(run_file("ok.md", true), std::vector<std::string>{msg});
  EXPECT_TRUE(has(printed(), "red|" + msg));
  EXPECT_TRUE(texts_.empty());
  EXPECT_EQ(get_workflow_state().goal_status, "success");
  EXPECT_EQ(status(), 1);
}

TEST_F(HeadlessGoal, AResetGoalLeavesTheApplicationOpen) {
  write("slow.md", "SLOW goal");
  get_state().cli_options = {{"goal", (root_ / "slow.md").string()}, {"exit", true}};
  // The run is spawned, not awaited, so the test can cancel the goal task once it exists. Polling
  // every millisecond waits for that.
  const Task run = spawn_task(run_headless_goal(), "headless");
  auto until_running = []() -> Awaitable<void> {
    while (!get_workflow_state().current_goal_task) {
      auto pause = sleep_for(std::chrono::milliseconds(1));
      co_await std::move(pause);
    }
  };
  run_until_complete(until_running());
  get_workflow_state().current_goal_task->cancel();
  run_until_complete(run.join());
  // Cancelling the goal task gives a single cancellation line on stderr, a yellow printed line and
  // status 1.
  EXPECT_EQ(take_headless_stderr(), std::vector<std::string>{"CLI goal cancelled by user."});
  EXPECT_TRUE(has(printed(), "yellow|\nCLI goal cancelled by user."));
  EXPECT_EQ(status(), 1);
}

}  // namespace
}  // namespace zemble::testing
