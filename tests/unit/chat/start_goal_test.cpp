// The chat's goal-launch tool: the proposal, the end of the chat turn, and the outcome messages.
#include <gtest/gtest.h>

#include "unit/tools/tool_fixture.hpp"
#include "zemble/ai/tools/start_goal.hpp"
#include "zemble/ai/tools/tools.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/state.hpp"
#include "zemble/utils.hpp"

namespace zemble::testing {
namespace {

using namespace ai::tools;

TEST(StartGoal, DeltaLinesAndFinalGoal) {
  // A delta renders as a bullet with the path in backticks, "(DELETED)" after it when deleted is
  // true, then the explanation; a missing filepath gives empty backticks.
  EXPECT_EQ(_format_goal_delta({{"filepath", "a.py"}, {"explanation", "Adds x."}, {"deleted", false}}),
            "- `a.py`: Adds x.");
  EXPECT_EQ(_format_goal_delta({{"filepath", "b.py"}, {"explanation", "Gone."}, {"deleted", true}}),
            "- `b.py` (DELETED): Gone.");
  EXPECT_EQ(_format_goal_delta({{"explanation", "No path."}}), "- ``: No path.");

  // _get_final_goal prefers a non-empty clarified_goal, then goal, then the typed text; these
  // cases expect a trailing "#yolo" and a "#no-clarify" line to be dropped from the result.
  const Json both = {{"clarified_goal", "Add a test #yolo"}, {"goal", "Add tests"}};
  EXPECT_EQ(_get_final_goal(both, "typed"), "Add a test");
  EXPECT_EQ(_get_final_goal({{"clarified_goal", ""}, {"goal", "Add tests"}}, "typed"), "Add tests");
  EXPECT_EQ(_get_final_goal(Json::object(), "Typed goal\n\n#no-clarify"), "Typed goal");

  // Without a deltas array the change list reads "No code changes were generated."; with one, each
  // delta becomes one bullet line, in order, joined by newlines inside an assistant message.
  EXPECT_EQ(_build_goal_completion_message({{"goal", "G"}}, "G")["content"],
            "Goal completed.\n\nFinal goal: G\n\nChanges made:\nNo code changes were generated.");
  const Json issue = {{"goal", "G"},
                      {"deltas", Json::array({{{"filepath", "a"}, {"explanation", "x"}, {"deleted", false}},
                                              {{"filepath", "b"}, {"explanation", "y"}, {"deleted", true}}})}};
  EXPECT_EQ(_build_goal_completion_message(issue, "G"),
            (Json{{"role", "assistant"},
                  {"content", "Goal completed.\n\nFinal goal: G\n\nChanges made:\n- `a`: x\n- `b` (DELETED): y"}}));
}

class StartGoalTool : public ToolProject {};

TEST_F(StartGoalTool, OutcomeNeedsSuccessOfThisGoal) {
  WorkflowState& workflow = get_workflow_state();
  ChatState& chat = get_chat_state();
  // A null chat_log shows that a refused completion appends nothing, while the failure message
  // creates the array and is mirrored into visible_chat_log.
  chat.chat_log = nullptr;
  workflow.goal_status = "failure";
  // goal_status "failure" makes the completion step return false.
  EXPECT_FALSE(_append_goal_completion_to_chat(workflow, "G"));
  EXPECT_TRUE(chat.chat_log.is_null());
  _append_goal_failure_to_chat();
  const Json failure = {{"role", "assistant"}, {"content", "The goal driver did not complete successfully."}};
  EXPECT_EQ(chat.chat_log, Json::array({failure}));
  EXPECT_EQ(chat.visible_chat_log, Json::array({failure}));
  workflow.goal_status = "success";
  // Once goal_status is "success" the completion message is appended after the failure message,
  // giving two entries.
  EXPECT_TRUE(_append_goal_completion_to_chat(workflow, "G"));
  EXPECT_EQ(chat.chat_log.size(), 2u);
}

TEST_F(StartGoalTool, BlankProposalLaunchesNothing) {
  const Tool* tool = find_tool("start_goal");
  ASSERT_NE(tool, nullptr);
  // A goal of only spaces, newlines and tabs returns EMPTY_GOAL_RESULT and posts no proposal.
  EXPECT_EQ(run_until_complete(invoke_tool(*tool, {{"goal", " \n\t "}})), EMPTY_GOAL_RESULT);
  EXPECT_EQ(get_chat_state().chat_log, Json::array());
  EXPECT_EQ(get_chat_state().visible_chat_log, Json::array());
}

TEST_F(StartGoalTool, ProposalEndsTheTurnThroughTheToolWrapper) {
  const Tool* tool = find_tool("start_goal");
  ASSERT_NE(tool, nullptr);
  // A real goal posts the proposal and then throws ZembleAbortChat to end the chat turn; the
  // proposal quotes the goal untrimmed, surrounding spaces included.
  EXPECT_THROW(run_until_complete(invoke_tool(*tool, {{"goal", "  Add a test  "}})), ZembleAbortChat);
  const Json proposal = {{"role", "assistant"},
                         {"content", "Launching the goal process with this proposed goal:\n\n  Add a test  "}};
  EXPECT_EQ(get_chat_state().chat_log, Json::array({proposal}));
  EXPECT_EQ(get_chat_state().visible_chat_log, Json::array({proposal}));
  // Without a terminal the launch task stops at once and gives the prompt back.
  std::vector<std::string> lines;
  // Polls printed output up to 1000 times with 1 ms sleeps, stopping as soon as the goal error
  // line appears; the check after the loop catches the case where it never did.
  run_until_complete([&]() -> Awaitable<void> {
    for (int i = 0; i < 1000; ++i) {
      for (auto& p : utils::take_unprinted_output()) lines.push_back(p.text.plain());
      if (std::find(lines.begin(), lines.end(), "\nAn error occurred during goal processing.") != lines.end())
        co_return;
      co_await sleep_for(std::chrono::milliseconds(1));
    }
  }());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "\nAn error occurred during goal processing."), lines.end());
  // After the failed launch, input returns to COMMAND mode.
  EXPECT_EQ(get_workflow_state().input_mode, InputMode::COMMAND);
}

}  // namespace
}  // namespace zemble::testing
