// The goal run as a whole: gates, clarification, proposal review, subtasks, outcome.
#include <gtest/gtest.h>

#include "goal_fixture.hpp"
#include "zemble/env.hpp"

namespace zemble::testing {
namespace {

class GoalRun : public GoalFixture {};

// Each gate, whether missing sign-in or low balance, prints one red line, clears a goal_status
// left from an earlier run and gives the prompt back once. It does so before any recorded stage
// runs, but the goal text is still written to .zemble/last_goal.md.
TEST_F(GoalRun, GatesEndQuietlyAndGiveThePromptBack) {
  struct Case {
    const char* name;
    bool signed_in;
    bool balance;
    const char* line;
  };
  const Case cases[] = {
      {"no token", false, true, "red|\nYou must be logged in to use Zemble."},
      {"no balance", true, false, "red|\nInsufficient balance, unable to continue."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.signed_in) get_state().auth.firebase_id_token.reset();
    balance_ok_ = c.balance;
    // A leftover "success" shows that the run resets the status even when a gate stops it.
    get_workflow_state().goal_status = "success";
    *prompt_backs_ = 0;
    calls_.clear();
    run_goal("do it");
    EXPECT_TRUE(has(printed(), c.line));
    EXPECT_EQ(get_workflow_state().goal_status, std::nullopt);
    EXPECT_EQ(*prompt_backs_, 1);
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(read(".zemble/last_goal.md"), "do it");
    // Puts the token back, because the next case expects a signed-in session.
    get_state().auth.firebase_id_token = "t1";
  }
}

TEST_F(GoalRun, ClarificationFlags) {
  struct Case {
    std::vector<std::string> directives;
    bool asks;
    const char* notice;
  };
  // The two skip directives each print their own yellow notice and skip question_goal. Adding
  // #clarify overrides either one, and with no directive the questions are asked. Because
  // question_goal returns no questions, files are picked exactly once.
  const Case cases[] = {
      {{"#full-auto"}, false, "yellow|\n#full-auto directive detected. Skipping clarification step."},
      {{"#full-auto", "#clarify"}, true, nullptr},
      {{"#no-clarify"}, false, "yellow|\n#no-clarify directive detected. Skipping clarification step."},
      {{"#no-clarify", "#clarify"}, true, nullptr},
      {{}, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directives.empty() ? "none" : c.directives.front() + std::to_string(c.directives.size()));
    directives_ = c.directives;
    calls_.clear();
    // The "y" key accepts the proposal that the run shows for approval.
    keys_ = {"y"};
    run_goal("goal");
    const auto out = printed();
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "question_goal"), c.asks ? 1 : 0);
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "pick_files"), 1) << "no answers, no second pick";
    if (c.notice) {
      EXPECT_TRUE(has(out, c.notice));
    }
    EXPECT_EQ(get_workflow_state().goal_status, "success");
  }
}

TEST_F(GoalRun, TwoRoundsPickAgainAndTheReviewAcceptsTheLastProposal) {
  directives_ = {"#no-test"};
  // Two rounds of questions are queued; the third question_goal call finds the queue empty and
  // ends clarification. The empty second answer is shown as the default clarification answer (A2).
  // The answers and keys are consumed in the order they are queued.
  questions_ = {Json::array({{{"question", "Which shell?"}}, {{"question", "Anything else?"}}}),
                Json::array({{{"question", "Name?"}}})};
  answers_ = {"  bash \n", "", "hello.sh", "more tests please", "Write hello.sh in bash"};
  restated_ = "Add hello.sh";
  // "x" is rejected with the invalid-input line. "p" asks for feedback, answered with "more tests
  // please", and yields Plan 2. "g" pre-fills the restated goal for editing, answered with the new
  // goal text, and yields Plan 3. "y" accepts.
  keys_ = {"x", "p", "g", "y"};
  run_goal("add a hello script #no-test");
  const auto out = printed();

  // The goal edit empties the answers; the edited text is the goal in force.
  EXPECT_EQ(issue()["clarification"], Json::array());
  EXPECT_EQ(issue()["clarified_goal"], "Write hello.sh in bash");
  EXPECT_TRUE(has(out, "default|\nQ1: Which shell?"));
  EXPECT_TRUE(has(out, std::string("blue|A2: ") + env::DEFAULT_CLARIFICATION_ANSWER));
  EXPECT_TRUE(has(out, "default|\nQ1: Name?"));
  EXPECT_TRUE(has(out, "markdown|---\n\nAdd hello.sh\n#no-test\n\n---"));
  EXPECT_TRUE(has(out, "yellow|\nThe goal remains unchanged after clarification."));
  EXPECT_TRUE(has(out, "red|\nInvalid input. Please enter 'Y', 'G' or 'P'."));
  EXPECT_EQ(prefilled_, std::vector<std::string>{"Add hello.sh"});
  const std::vector<std::string> solutions = [&] {
    std::vector<std::string> v;
    for (const auto& c : calls_)
      if (c.starts_with("suggest_solution")) v.push_back(c);
    return v;
  }();
  // The feedback call passes the previous proposal text and the feedback, while the call after the
  // goal edit passes neither. dev_time is null on the first call, then 2, taken from the earlier
  // proposal.
  EXPECT_EQ(solutions, (std::vector<std::string>{"suggest_solution(-,-,null)",
                                                  "suggest_solution(Plan 1,more tests please,2)",
                                                  "suggest_solution(-,-,2)"}));
  EXPECT_EQ(issue()["proposal"]["text"], "Plan 3");
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "pick_files"), 3);
  EXPECT_EQ(get_workflow_state().last_goal, "Write hello.sh in bash");
}

// A ZembleError from code generation is caught: the run prints the failure line, logs the cause,
// sets "failure" and gives the prompt back. Cancelled instead propagates and sets "cancelled".
// When epic_input_restoration_owned is set, the driver does not give the prompt back, so the count
// stays at 2.
TEST_F(GoalRun, ErrorsFailTheGoalAndCancellationPassesThrough) {
  directives_ = {"#full-auto"};
  fail_code_for_ = "goal";
  run_goal("goal");
  auto out = printed();
  EXPECT_TRUE(has(out, "red|\nFailed to complete goal."));
  EXPECT_FALSE(has(out, "green|\nTask completed! Zem on! 🤘"));
  EXPECT_EQ(get_workflow_state().goal_status, "failure");
  EXPECT_TRUE(logged_containing("Failed to complete goal.: model failed on goal"));
  EXPECT_EQ(*prompt_backs_, 1);

  directives_ = {};
  keys_ = {};  // the review waits for a key: the fake cancels there
  EXPECT_THROW(run_goal("goal"), Cancelled);
  EXPECT_EQ(get_workflow_state().goal_status, "cancelled");
  EXPECT_EQ(*prompt_backs_, 2);

  get_workflow_state().epic_input_restoration_owned = true;
  EXPECT_THROW(run_goal("goal"), Cancelled);
  EXPECT_EQ(*prompt_backs_, 2);
}

TEST_F(GoalRun, SavingsLineAndDevTimeThatIsNotANumber) {
  struct Case {
    Json dev_time;
    double rate;
    const char* line;  // the whole savings entry, or null for none
  };
  // The savings line is hours times rate. For 2.5 h this gives 2h 30m and $250. For 12.344 h the
  // minutes are 0.344×60 = 20.64, rounded to 21, and the cost is $1,234.4, shown with a thousands
  // comma. For 1 h at 85.5/h the cost rounds to $86 and the rate shows as $85.50. A zero, a string
  // or a null dev_time prints no line and the goal still succeeds.
  const Case cases[] = {
      {2.5, 100, "\nPS: You saved ~2h 30m of developer time, saving you ~$250 [$100/h]"},
      {12.344, 100, "\nPS: You saved ~12h 21m of developer time, saving you ~$1,234 [$100/h]"},
      {1, 85.5, "\nPS: You saved ~1h 0m of developer time, saving you ~$86 [$85.50/h]"},
      {0, 100, nullptr},
      {"3", 100, nullptr},
      {nullptr, 100, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dev_time.dump());
    directives_ = {"#full-auto"};
    proposal_["dev_time"] = c.dev_time;
    get_project_state().project_config = Json{{"dev_rate", c.rate}};
    // Resets the accumulated developer time so each case starts from zero.
    get_state().usage.total_dev_time = 0;
    run_goal("goal");
    const auto out = printed();
    EXPECT_EQ(get_workflow_state().goal_status, "success");
    std::string found;
    for (const auto& l : out)
      if (l.find("PS: You saved") != std::string::npos) found = l.substr(l.find('|') + 1);
    EXPECT_EQ(found, c.line ? c.line : "");
  }
}

TEST_F(GoalRun, SubtasksRunInOrderAndARetryKeepsTheFinishedSubtasksNotes) {
  directives_ = {"#full-auto"};
  // A dev_time of 40 is above the planning threshold, so subtasks are planned and run in order.
  // Each subtask checkpoints its files before generating code. When ST-2 throws, the run reverts
  // and regenerates the whole goal once at level MORE, and ST-3 never runs.
  proposal_["dev_time"] = 40;
  subtasks_ = Json::array({{{"task_id", "ST-1"}, {"short_desc", "First"}, {"modify_files", {"a.txt"}}},
                           {{"task_id", "ST-2"}, {"short_desc", ""}, {"modify_files", {"b.txt"}}},
                           {{"task_id", "ST-3"}, {"short_desc", "Third"}, {"remove_files", {"c.txt"}}}});
  code_deltas_["ST-1"] = Json::array({{{"filepath", "a.txt"}, {"explanation", "one"}, {"deleted", false}}});
  code_deltas_["goal"] = Json::array({{{"filepath", "./a.txt"}, {"explanation", "retry"}, {"deleted", false}},
                                      {{"filepath", "d.txt"}, {"explanation", "new"}, {"deleted", false}}});
  fail_code_for_ = "ST-2";
  run_goal("big goal");
  const auto out = printed();
  EXPECT_TRUE(has(out, "green|\nZemble will now work through the following subtasks:"));
  EXPECT_TRUE(has(out, "default|  \u2500 First"));
  EXPECT_TRUE(has(out, "default|First: COMPLETED"));
  // A subtask with an empty short_desc prints no completion line.
  EXPECT_FALSE(has(out, "default|: COMPLETED"));
  const std::vector<std::string> expected = {"checkpoint(a.txt;)", "generate_code(ST-1)", "checkpoint(b.txt;)",
                                             "generate_code(ST-2)", "revert", "generate_code(goal,MORE)"};
  // The search starts at the first checkpoint, which skips the setup calls made earlier
  // (build_issue, pick_files, suggest_solution, plan_subtasks).
  auto first = std::find(calls_.begin(), calls_.end(), "checkpoint(a.txt;)");
  ASSERT_NE(first, calls_.end());
  EXPECT_EQ(std::vector<std::string>(first, first + 6), expected);
  // ST-1's note is kept: "./a.txt" from the retry collates with "a.txt" into "one\n\nretry", and
  // the retry's new file follows it.
  EXPECT_EQ(issue()["deltas"], Json::parse(R"([{"filepath":"a.txt","explanation":"one\n\nretry","deleted":false},
                                                {"filepath":"d.txt","explanation":"new","deleted":false}])"));
  EXPECT_TRUE(logged_containing("Error running subtasks"));
  EXPECT_EQ(get_workflow_state().goal_status, "success");
}

TEST_F(GoalRun, PlanningThresholdAndFailures) {
  struct Case {
    Json dev_time;
    bool plans;
  };
  // Planning happens only when dev_time is a number above 8. So 8 does not plan, 8.5 does, and
  // null, the string "12" and an array do not. A plan is stored under task_sequence.
  const Case cases[] = {{8, false}, {8.5, true}, {nullptr, false}, {"12", false}, {Json::array(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dev_time.dump());
    issue() = {{"proposal", {{"text", "p"}}}, {"dev_time", c.dev_time}};
    calls_.clear();
    run_until_complete(goal_driver::run_plan_subtasks());
    EXPECT_EQ(calls_.size(), c.plans ? 1u : 0u);
    EXPECT_EQ(issue().contains("task_sequence"), c.plans);
  }
  // A planner that throws is only logged. run_plan_subtasks still returns normally and leaves no
  // task_sequence.
  goal_driver::goal_stages().plan_subtasks = []() -> Awaitable<Json> {
    throw ZembleError("bad plan");
    co_return Json();
  };
  issue() = {{"proposal", {{"text", "p"}}}, {"dev_time", 20}};
  run_until_complete(goal_driver::run_plan_subtasks());
  EXPECT_FALSE(issue().contains("task_sequence"));
  EXPECT_TRUE(logged_containing("plan_subtasks failed: bad plan"));
}

TEST_F(GoalRun, RemovalsAreShownWithTheProposal) {
  directives_ = {"#full-auto"};
  proposal_["remove_files"] = {"old.txt"};
  run_goal("goal");
  const auto out = printed();
  // Files to delete are listed under a yellow heading with red entries. The listing comes before
  // the auto-accept notice.
  auto at = std::find(out.begin(), out.end(), "yellow|\nFiles this proposal will delete:");
  ASSERT_NE(at, out.end());
  EXPECT_EQ(*(at + 1), "red|  - old.txt");
  EXPECT_LT(at - out.begin(),
            std::find(out.begin(), out.end(), "yellow|\nProposal auto-accepted in #full-auto mode.") - out.begin());
}

}  // namespace
}  // namespace zemble::testing
