#pragma once
// The chat's tool that turns the conversation into a goal: the proposal is recorded in both chat
// logs, the user reviews it in the input area, the goal driver runs it, its outcome is added to the
// conversation and the chat carries on. Loop thread only.
#include <nlohmann/json.hpp>

#include <string>

#include "zemble/session_record.hpp"
#include "zemble/support/task.hpp"

namespace zemble::ai::tools {

using Json = nlohmann::ordered_json;

inline constexpr const char* EMPTY_GOAL_RESULT =
    "No goal was launched because the proposed goal was empty.";

// A blank `goal` gives EMPTY_GOAL_RESULT. Otherwise it appends the proposal to both chat logs,
// starts the launch task and throws ZembleAbortChat, which ends the chat turn.
Awaitable<std::string> start_goal(std::string goal);

// Exposed for tests.
// The launch: the proposal (its directives neutralised) prefilled for review with "#no-clarify",
// the goal driver run on the submitted text as the current goal task, the outcome appended to the
// chat, the chat resumed. A reset ends it with the prompt given back and the chat not resumed.
Awaitable<void> _handle_start_goal(std::string goal);
// Appends the completion message when the goal succeeded; false (nothing appended) otherwise.
bool _append_goal_completion_to_chat(WorkflowState& workflow_state, const std::string& submitted_goal);
void _append_goal_failure_to_chat();
Json _build_goal_completion_message(const Json& issue, const std::string& submitted_goal);
std::string _get_final_goal(const Json& issue, const std::string& submitted_goal);
std::string _format_goal_delta(const Json& delta);

}  // namespace zemble::ai::tools
