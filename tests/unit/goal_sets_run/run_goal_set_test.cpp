// The goal-set runner over scripted goal stages: goals run in order, the first failure stops the
// run, and every success is ticked in the file at once.
#include "zemble/goal_sets/run_goal_set.hpp"

#include <gtest/gtest.h>

#include "../goal/goal_fixture.hpp"
#include "zemble/env.hpp"
#include "zemble/goal_sets/read_goal_set.hpp"

namespace zemble::testing {
namespace {

// Each goal text and the epic_text it received are recorded at file picking, with "-" when no
// epic_text was passed.
class RunGoalSet : public GoalFixture {
 protected:
  void SetUp() override {
    GoalFixture::SetUp();
    directives_ = {"#full-auto"};
    auto& s = goal_driver::goal_stages();
    // A goal whose text holds "FAIL" fails at file picking; one with "SLOW" waits there.
    s.pick_files = [this](Json issue) -> Awaitable<std::vector<std::string>> {
      const std::string goal = issue.value("goal", "");
      ran_.push_back(goal);
      epic_seen_.push_back(issue.value("epic_text", "-"));
      if (goal.find("FAIL") != std::string::npos) throw ZembleError("no model answered");
      if (goal.find("SLOW") != std::string::npos) {
        auto waiting = sleep_for(std::chrono::hours(1));
        co_await std::move(waiting);
      }
      co_return std::vector<std::string>{"a.txt"};
    };
  }
  // With no file, nothing is ticked on disk.
  EpicIterationStatus run(const Json& goals, std::optional<fs::path> file) {
    return run_until_complete(run_goal_set(goals, std::move(file)));
  }
  // Three unticked goals under an epic. The second one fails at file picking.
  static constexpr const char* kThree =
      "# ===EPIC===\n\nShip it\n\n# ===GOAL===\n- [ ] **Complete**\n\nGoal one\n\n"
      "# ===GOAL===\n- [ ] **Complete**\n\nGoal two FAIL\n\n# ===GOAL===\n- [ ] "
      "**Complete**\n\nGoal three\n";
  std::vector<std::string> ran_, epic_seen_;
};

TEST_F(RunGoalSet, TheSecondGoalFailsTheFirstStaysTicked) {
  write(".zemble/set.md", kThree);
  const fs::path file = root_ / ".zemble/set.md";
  EXPECT_EQ(run(read_goal_set(file), file), EpicIterationStatus::FAILED);
  EXPECT_EQ(ran_, (std::vector<std::string>{"Goal one", "Goal two FAIL"}));
  EXPECT_EQ(epic_seen_, (std::vector<std::string>{"Ship it", "Ship it"}));
  EXPECT_EQ(read(".zemble/set.md"),
            "# ===EPIC===\n\nShip it\n\n# ===GOAL===\n - [X] **Complete**\n\nGoal one\n\n"
            "# ===GOAL===\n- [ ] **Complete**\n\nGoal two FAIL\n\n# ===GOAL===\n- [ ] "
            "**Complete**\n\nGoal three\n");
  const auto out = printed();
  EXPECT_TRUE(has(out, "red|\nFailed to complete goal: Goal two FAIL"));
  // The failure message is printed exactly once.
  EXPECT_EQ(std::count(out.begin(), out.end(), "red|\nFailed to complete goal: Goal two FAIL"), 1);

  // Read again, the set starts at the failed goal; goal one's ordinal comes again with each tick.
  ran_.clear();
  // The file is rewritten with " FAIL" removed and all boxes unticked, and goal one is ticked
  // again, so the reread set starts at goal two.
  write(".zemble/set.md", std::string(kThree).replace(std::string(kThree).find(" FAIL"), 5, ""));
  _update_completion_file(file, {0});
  EXPECT_EQ(run(read_goal_set(file), file), EpicIterationStatus::SUCCESS);
  EXPECT_EQ(ran_, (std::vector<std::string>{"Goal two", "Goal three"}));
  const std::string after = read(".zemble/set.md");
  // The only 'X' characters are box ticks, so three means every box ended up ticked.
  EXPECT_EQ(std::count(after.begin(), after.end(), 'X'), 3);
}

TEST_F(RunGoalSet, TheFirstGoalFailingLeavesTheFileAlone) {
  write("set.md", "# ===GOAL===\nA FAIL\n# ===GOAL===\nB\n");
  EXPECT_EQ(run(read_goal_set(root_ / "set.md"), root_ / "set.md"), EpicIterationStatus::FAILED);
  EXPECT_EQ(ran_, std::vector<std::string>{"A FAIL"});
  // When the first goal fails nothing is ticked, and the file stays byte for byte as written.
  EXPECT_EQ(read("set.md"), "# ===GOAL===\nA FAIL\n# ===GOAL===\nB\n");
}

TEST_F(RunGoalSet, NothingOpenRunsNothing) {
  // An empty goal list succeeds without creating the file.
  EXPECT_EQ(run({{"goals", Json::array()}}, root_ / "missing.md"), EpicIterationStatus::SUCCESS);
  const Json done = {{"goals", {{{"text", "a"}, {"complete", true}}}},
                     {"text", std::string(5000, 'e')}};
  EXPECT_EQ(run(done, root_ / "missing.md"), EpicIterationStatus::SUCCESS);  // no condensing either
  EXPECT_TRUE(ran_.empty());
  EXPECT_FALSE(fs::exists(root_ / "missing.md"));
}

TEST_F(RunGoalSet, EpicTextChoiceAndOrdinals) {
  // "text" wins over "epic", a blank "text" falls through, surrounding blanks are kept; a text of
  // exactly the limit reaches the goals unchanged.
  const std::string at_limit(env::MAX_EPIC_LENGTH, 'e');
  struct Case {
    Json set;
    std::string seen;
  };
  // A string "text" is passed as is, blanks included. A blank "text" falls through to "epic". A
  // non-string "text" gives no epic_text at all, hence "-".
  const Case cases[] = {
      {{{"text", " T "}, {"epic", "E"}}, " T "},
      {{{"text", "  "}, {"epic", "E"}}, "E"},
      {{{"text", 3}}, "-"},
      {{{"epic", at_limit}}, at_limit},
  };
  for (const Case& c : cases) {
    epic_seen_.clear();
    Json set = c.set;
    // Each case gets one incomplete goal, so exactly one epic_text is recorded.
    set["goals"] = {{{"text", "g"}}};
    EXPECT_EQ(run(set, std::nullopt), EpicIterationStatus::SUCCESS);
    EXPECT_EQ(epic_seen_, std::vector<std::string>{c.seen});
  }

  // Without _source_ordinal (or with a negative one) a goal is ticked at its list position.
  ran_.clear();
  write("set.md", "# ===GOAL===\nA\n# ===GOAL===\nB\n# ===GOAL===\nC\n");
  const Json set = {{"goals",
                     {{{"text", "A"}, {"complete", true}},
                      {{"text", "B"}, {"_source_ordinal", -4}},
                      {{"text", "C"}}}}};
  // A is complete and is not run. B, with a negative ordinal, and C, with none, are ticked at list
  // positions 1 and 2.
  EXPECT_EQ(run(set, root_ / "set.md"), EpicIterationStatus::SUCCESS);
  EXPECT_EQ(ran_, (std::vector<std::string>{"B", "C"}));
  // A is ticked in the file too, so the written ticks cover every completed goal, not just those
  // run now.
  EXPECT_EQ(read("set.md"),
            "# ===GOAL===\n - [X] **Complete**\nA\n# ===GOAL===\n - [X] **Complete**\nB\n# "
            "===GOAL===\n - [X] **Complete**\nC\n");
}

TEST_F(RunGoalSet, AGoalStoppedAtItsGateCountsAsFailed) {
  // A goal stopped at its gate leaves goal_status unset, and it still counts as FAILED with the
  // red failure line.
  balance_ok_ = false;
  EXPECT_EQ(run({{"goals", {{{"text", "g"}}}}}, std::nullopt), EpicIterationStatus::FAILED);
  EXPECT_FALSE(get_workflow_state().goal_status.has_value());
  EXPECT_TRUE(has(printed(), "red|\nFailed to complete goal: g"));
}

TEST_F(RunGoalSet, AnInvalidSetIsRefusedBeforeAnyGoal) {
  write("set.md", "# ===GOAL===\nA\n");
  // Validation runs first: a non-boolean complete or a blank text throws before any goal runs, and
  // the file is left untouched.
  EXPECT_THROW(run({{"goals", {{{"text", "A"}, {"complete", "done"}}}}}, root_ / "set.md"),
               GoalValidationError);
  EXPECT_THROW(run({{"goals", {{{"text", " "}}}}}, root_ / "set.md"), GoalValidationError);
  EXPECT_TRUE(ran_.empty());
  EXPECT_EQ(read("set.md"), "# ===GOAL===\nA\n");
}

TEST_F(RunGoalSet, CancellingInTheSecondGoalKeepsTheFirstTicked) {
  write("set.md", "# ===GOAL===\nA\n# ===GOAL===\nB SLOW\n# ===GOAL===\nC\n");
  TaskOf<EpicIterationStatus> task =
      spawn_task_of(run_goal_set(read_goal_set(root_ / "set.md"), root_ / "set.md"), "goal set");
  auto until_second = [this]() -> Awaitable<void> {
    while (ran_.size() < 2) {
      auto pause = sleep_for(std::chrono::milliseconds(1));
      co_await std::move(pause);
    }
  };
  run_until_complete(until_second());
  // Cancelling during the second goal sets goal_status to "cancelled", keeps goal one ticked,
  // starts no third goal, and prints no failure line.
  task.cancel();
  run_until_complete(task.join());
  EXPECT_TRUE(task.cancelled());
  EXPECT_EQ(get_workflow_state().goal_status, "cancelled");
  EXPECT_EQ(read("set.md"),
            "# ===GOAL===\n - [X] **Complete**\nA\n# ===GOAL===\nB SLOW\n# ===GOAL===\nC\n");
  EXPECT_EQ(ran_.size(), 2u);
  for (const auto& line : printed())
    EXPECT_EQ(line.find("Failed to complete goal:"), std::string::npos) << line;
}

}  // namespace
}  // namespace zemble::testing
