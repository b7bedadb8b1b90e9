// /read-goal-set: where it looks for the file, what it refuses, and the two task handles it keeps.
#include <gtest/gtest.h>

#include "../goal/goal_fixture.hpp"
#include "zemble/env.hpp"
#include "zemble/support/http.hpp"
#include "zemble/command_handlers/on_read_goal_set_command.hpp"
#include "zemble/task_control.hpp"

namespace zemble::testing {
namespace {

using command_handlers::_is_absolute_path;
using command_handlers::_resolve_goal_file;
using command_handlers::on_read_goal_set_command;
using Params = std::optional<std::vector<std::string>>;

// Each goal text that reaches file picking is recorded in ran_. A "SLOW" goal waits an hour, so a
// reset can arrive while it is still running.
class ReadGoalSetCommand : public GoalFixture {
 protected:
  void SetUp() override {
    GoalFixture::SetUp();
    directives_ = {"#full-auto"};
    goal_driver::goal_stages().pick_files =
        [this](Json issue) -> Awaitable<std::vector<std::string>> {
      const std::string goal = issue.value("goal", "");
      ran_.push_back(goal);
      if (goal.find("SLOW") != std::string::npos) {
        auto waiting = sleep_for(std::chrono::hours(1));
        co_await std::move(waiting);
      }
      co_return std::vector<std::string>{"a.txt"};
    };
  }
  // Runs the command to its end; returns what it printed, without the goals' own output.
  std::vector<std::string> command(Params params) {
    // Only red and yellow lines are kept, which leaves out the goal runs' own output.
    run_until_complete(on_read_goal_set_command(std::move(params)));
    std::vector<std::string> out;
    for (const auto& line : printed())
      if (line.starts_with("red|") || line.starts_with("yellow|")) out.push_back(line);
    return out;
  }
  // After the command ends, by any path, both the read task handle and the goals iteration handle
  // must be empty.
  void expect_handles_cleared() {
    EXPECT_FALSE(get_workflow_state().current_read_goal_set_task.has_value());
    EXPECT_FALSE(get_workflow_state().current_goals_iteration_task.has_value());
  }
  std::vector<std::string> ran_;
};

TEST_F(ReadGoalSetCommand, NeedsExactlyOneArgument) {
  const std::string usage =
      "red|\nError: /read-goal-set requires one filename or filepath. Usage: /read-goal-set "
      "<filename-or-path>";
  // Missing params, an empty list and two arguments all give the usage error. Each call hands the
  // prompt back exactly once.
  for (const Params& p :
       {Params{}, Params{std::vector<std::string>{}}, Params{std::vector<std::string>{"a", "b"}}}) {
    const int backs = *prompt_backs_;
    EXPECT_EQ(command(p), std::vector<std::string>{usage});
    EXPECT_EQ(*prompt_backs_, backs + 1);
    expect_handles_cleared();
  }
  // The first banner shown is "Loading goals".
  EXPECT_EQ(banners_.front(), "Loading goals");
}

TEST_F(ReadGoalSetCommand, PathRules) {
  // A POSIX root, a drive letter followed by either slash, and a UNC prefix count as absolute.
  // "C:goals.md" and a single leading backslash do not.
  EXPECT_TRUE(_is_absolute_path("/tmp/goals.md"));
  EXPECT_TRUE(_is_absolute_path("C:\\goals.md"));
  EXPECT_TRUE(_is_absolute_path("c:/goals.md"));
  EXPECT_TRUE(_is_absolute_path("\\\\server\\share\\goals.md"));
  EXPECT_FALSE(_is_absolute_path("C:goals.md"));
  EXPECT_FALSE(_is_absolute_path("\\goals.md"));
  EXPECT_FALSE(_is_absolute_path("plans/next"));

  // Expected paths are built from the canonical root, because the resolved paths are compared in
  // that form.
  const fs::path root = fs::canonical(root_);
  // A bare name is looked up under .zemble. A name with a slash is taken from the project root,
  // and an inner ".." is folded while the path stays inside.
  EXPECT_EQ(_resolve_goal_file("goals"), root / ".zemble/goals");
  EXPECT_EQ(_resolve_goal_file("plans/next"), root / "plans/next");
  EXPECT_EQ(_resolve_goal_file("plans/../x.md"), root / "x.md");
  // The "up" link points at the project's parent, so "up/goals.md" looks inside the project but
  // resolves outside and must be refused.
  fs::create_directory_symlink(root_.parent_path(), root_ / "up");
  for (const char* bad :
       {"../other/goals.md", "/tmp/goals.md", "C:\\goals.md", "up/goals.md", "plans/../../x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(_resolve_goal_file(bad), std::invalid_argument);
  }
}

TEST_F(ReadGoalSetCommand, LoadProblemsAreReported) {
  write(".zemble/notes.txt.md", "# ===GOAL===\nA\n");
  write(".zemble/bad.md", "# ===GOAL===\n- [done] **Complete**\nA\n");
  write(".zemble/empty.md", "# ===EPIC===\nE\n# ===GOAL===\n\n");
  write(".zemble/done.md", "# ===GOAL===\n- [x] **Complete**\nA\n");
  write(".zemble/latin1.md", "# ===GOAL===\ncaf\xe9\n");
  write("outside/goals.md", "# ===GOAL===\nA\n");
  fs::create_directories(root_ / ".zemble/folder");
  // Moving "outside" to the parent directory lets inside.md link to a real file beyond the
  // project, while dangling.md links to nothing.
  fs::rename(root_ / "outside", root_.parent_path() / "outside");
  fs::create_symlink(root_.parent_path() / "outside/goals.md", root_ / ".zemble/inside.md");
  fs::create_symlink(root_.parent_path() / "outside/later.md", root_ / ".zemble/dangling.md");
  // Every path or read failure gives the same red line. Validation failures, an empty set and an
  // all-complete set each give their own message, the last quoting the name as given.
  const std::string unable = "red|\nUnable to read goal set";
  struct Case {
    const char* arg;
    std::string shown;
  };
  const Case cases[] = {
      {"notes.txt", unable},  // a name with a suffix is not retried with ".md"
      {"../outside/goals.md", unable},
      {"/tmp/goals.md", unable},
      {"C:\\goals.md", unable},
      {"inside.md", unable},  // a link leading out of the project
      {"dangling.md", unable},
      {"missing", unable},
      {"latin1", unable},
      {"folder", unable},
      {"bad", "red|\nInvalid goal file"},
      {"empty", "yellow|\nNo goals found in the file"},
      {"done", "yellow|\nNo incomplete goals remain in 'done'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(command(std::vector<std::string>{c.arg}), std::vector<std::string>{c.shown});
    expect_handles_cleared();
  }
  // None of the cases got as far as running a goal.
  EXPECT_TRUE(ran_.empty());
}

TEST_F(ReadGoalSetCommand, ABareNameFallsBackToMdRunsAndTicks) {
  // A is unticked, B already ticked and C has no box line at all.
  write(".zemble/plan.md",
        "# ===GOAL===\n- [ ] **Complete**\nA\n# ===GOAL===\n- [x] **Complete**\nB\n# "
        "===GOAL===\nC\n");
  write("plans/next.md", "# ===GOAL===\nD\n");
  for (const auto& l : command(std::vector<std::string>{"plan"}))
    EXPECT_FALSE(l.starts_with("red|")) << l;
  // "plan" falls back to .zemble/plan.md, and the complete goal B is skipped.
  EXPECT_EQ(ran_, (std::vector<std::string>{"A", "C"}));
  // A's box is rewritten in place, and C gains a new box line in front of its text.
  EXPECT_EQ(read(".zemble/plan.md"),
            "# ===GOAL===\n - [X] **Complete**\nA\n# ===GOAL===\n- [x] **Complete**\nB\n# "
            "===GOAL===\n - [X] **Complete**\nC\n");
  // A name with a slash also falls back to ".md", relative to the project root.
  for (const auto& l : command(std::vector<std::string>{"plans/next"}))
    EXPECT_FALSE(l.starts_with("red|")) << l;
  EXPECT_EQ(read("plans/next.md"), "# ===GOAL===\n - [X] **Complete**\nD\n");
  expect_handles_cleared();
}

TEST_F(ReadGoalSetCommand, AFailingRunIsReportedInRed) {
  // An epic too long to pass on is condensed first; every model request fails here.
  http::set_default_client(std::make_shared<http::FakeClient>([](const http::Request&) {
    http::Response r;
    r.status = 500;
    return r;
  }));
  // One character over MAX_EPIC_LENGTH forces condensing. With every HTTP request answered 500
  // that fails, so no goal runs and nothing is ticked.
  write(".zemble/long.md", "# ===EPIC===\n" + std::string(env::MAX_EPIC_LENGTH + 1, 'e') + "\n# ===GOAL===\nA\n");
  const auto out = command(std::vector<std::string>{"long"});
  // The default client is restored before any assertion, so an early return from a failed ASSERT
  // cannot leave the failing fake in place.
  http::set_default_client(nullptr);
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(out.back().starts_with("red|\nAn error occurred during loaded goal iteration: ")) << out.back();
  EXPECT_TRUE(ran_.empty());
  EXPECT_EQ(read(".zemble/long.md").find("[X]"), std::string::npos);
  expect_handles_cleared();
}

TEST_F(ReadGoalSetCommand, ResetMidRunClearsBothHandles) {
  write(".zemble/plan.md", "# ===GOAL===\nA\n# ===GOAL===\nB SLOW\n# ===GOAL===\nC\n");
  // The name keeps its ".md". The command is spawned so the test can abort while the second goal
  // waits.
  const Task cmd =
      spawn_task(on_read_goal_set_command(std::vector<std::string>{"plan.md"}), "/read-goal-set");
  auto until_second = [this]() -> Awaitable<void> {
    while (ran_.size() < 2) {
      auto pause = sleep_for(std::chrono::milliseconds(1));
      co_await std::move(pause);
    }
  };
  run_until_complete(until_second());
  WorkflowState& wf = get_workflow_state();
  ASSERT_TRUE(wf.current_read_goal_set_task.has_value());
  ASSERT_TRUE(wf.current_goals_iteration_task.has_value());
  const int backs = *prompt_backs_;
  // Aborting must clear both handles, hand the prompt back, and return to COMMAND input. Goal C
  // never starts, only A is ticked, and no failure or error line is printed.
  run_until_complete(abort_process());
  run_until_complete(cmd.join());
  expect_handles_cleared();
  EXPECT_GT(*prompt_backs_, backs);
  EXPECT_EQ(wf.input_mode, InputMode::COMMAND);
  EXPECT_EQ(ran_.size(), 2u);
  EXPECT_EQ(read(".zemble/plan.md"),
            "# ===GOAL===\n - [X] **Complete**\nA\n# ===GOAL===\nB SLOW\n# ===GOAL===\nC\n");
  for (const auto& line : printed()) {
    EXPECT_EQ(line.find("Failed to complete goal:"), std::string::npos) << line;
    EXPECT_EQ(line.find("An error occurred"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace zemble::testing
