/*
 * Turns a model's proposed goal into a user-reviewed goal run. start_goal rejects a blank
 * proposal, records it in both chat logs, queues _handle_start_goal as a background task and
 * throws ZembleAbortChat to end the chat turn. The launch task switches the terminal to goal input
 * and prefills the proposal. It waits for the edited submission, runs the goal driver as the
 * current goal task and then appends a completion summary or a failure note before resuming the
 * chat. The helpers read the workflow's issue JSON loosely and fall back to empty strings.
 */
#include "zemble/ai/tools/start_goal.hpp"

#include <exception>

#include "zemble/chat_driver.hpp"
#include "zemble/directives.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/goal_driver.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::ai::tools {

namespace {

// Both logs are forced to arrays first, so push_back never meets null or a non-array; the model's
// log and the visible log get the same message.
void append_to_chat(const Json& message) {
  ChatState& chat = get_chat_state();
  if (!chat.chat_log.is_array()) chat.chat_log = Json::array();
  if (!chat.visible_chat_log.is_array()) chat.visible_chat_log = Json::array();
  chat.chat_log.push_back(message);
  chat.visible_chat_log.push_back(message);
}

// A non-object record, a missing key or a null gives ""; a non-string value comes back as its JSON
// text, e.g. the number 3 gives "3".
std::string text_value(const Json& record, const char* key) {
  if (!record.is_object()) return "";
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// A zero-length sleep suspends once, which gives other tasks on the loop a turn before this
// coroutine continues.
Awaitable<void> yield_once() { co_await sleep_for(std::chrono::steady_clock::duration::zero()); }

}  // namespace

Awaitable<std::string> start_goal(std::string goal) {
  // A whitespace-only goal counts as empty, and nothing is recorded or launched.
  if (py::strip(goal).empty()) co_return std::string(EMPTY_GOAL_RESULT);
  // The proposal is recorded before the launch, so it stays in the conversation even if the user
  // later cancels the review.
  append_to_chat({{"role", "assistant"},
                  {"content", "Launching the goal process with this proposed goal:\n\n" + goal}});
  // The launch must be queued before the throw below, because the throw ends this call.
  utils::background_task(_handle_start_goal(goal), "goal launch");
  // A non-blank goal never returns normally; the exception ends the chat turn while the launch
  // task carries on.
  throw ZembleAbortChat("The model launched a goal.");
}

Awaitable<void> _handle_start_goal(std::string goal) {
  // chat_resumed tells the cleanup below whether chat_driver was entered; if it was not, the
  // prompt must be handed back.
  bool chat_resumed = false;
  std::optional<Task> goal_task;
  std::exception_ptr error;
  WorkflowState& workflow_state = get_workflow_state();
  try {
    utils::cout("\nExiting chat and launching a goal.", "yellow");
    utils::cout(
        "\nPlease review the proposed goal below; you may modify it before submitting. "
        "(Ctrl+S/Ctrl+Enter to submit)",
        "default");
    workflow_state.input_mode = InputMode::WAITING_FOR_GOAL;
    ZembleTui* tui = get_state().tui;
    // Without a terminal application nothing can collect the reviewed goal; the error is caught
    // below and reported as a goal processing error.
    if (!tui) throw std::logic_error("the goal launch needs the terminal application");
    tui->enable_input("Enter your goal here (Ctrl+S/Ctrl+Enter to submit)");
    // Gives other loop work a turn between enabling input and filling it.
    co_await yield_once();
    // The model wrote the proposal: its directives must not switch anything on unseen.
    if (tui->input)
      tui->input->set_text(neutralise_directives(goal, "chat goal proposal") + "\n\n#no-clarify");
    co_await yield_once();
    // The submission is stripped; an empty or cancelled entry resumes the chat without running the
    // goal driver.
    const std::string goal_text = py::strip(co_await tui->wait_for_input());
    if (goal_text.empty()) {
      utils::cout("\nGoal input cancelled or empty.", "yellow");
      // Set before awaiting, so receive_command is not also called if chat_driver throws.
      chat_resumed = true;
      co_await chat_driver(true);
    } else {
      workflow_state.last_goal = goal_text;
      // Clearing the status keeps a "success" left over from an earlier goal from producing a
      // completion message for this one.
      workflow_state.goal_status.reset();
      Task task = utils::background_task(goal_driver::goal_driver(goal_text), "goal");
      // The handle is kept locally so the cleanup can compare identities even after an exception.
      goal_task = task;
      workflow_state.current_goal_task = task;
      co_await task.wait();
      // A status other than "success" yields false, and the failure note is appended instead.
      chat_resumed = _append_goal_completion_to_chat(workflow_state, goal_text);
      if (!chat_resumed) {
        _append_goal_failure_to_chat();
        chat_resumed = true;
      }
      // Cleared before resuming the chat, and only if no other goal has since become current.
      if (workflow_state.current_goal_task == goal_task) workflow_state.current_goal_task.reset();
      co_await chat_driver(true);
    }
  } catch (...) {
    // The exception is stored instead of rethrown, so the task cleanup and the prompt hand-back
    // below always run.
    error = std::current_exception();
  }
  // Cleared by identity: a goal started since then is not ours.
  if (goal_task && workflow_state.current_goal_task == goal_task)
    workflow_state.current_goal_task.reset();
  // Reached with chat_resumed false on cancellation or on an error before the chat restarted.
  if (!chat_resumed) utils::receive_command();
  if (!error) co_return;
  // A user cancellation is logged only at debug level and shows no red message.
  if (is_cancelled(error)) {
    logger::root_log()->debug("Goal launch was cancelled by the user.");
    co_return;
  }
  utils::cout("\nAn error occurred during goal processing.", "red");
  logger::root_log()->error("Error in goal launch execution: {}", describe(error));
}

bool _append_goal_completion_to_chat(WorkflowState& workflow_state,
                                     const std::string& submitted_goal) {
  // Only an exact "success" counts; any other status, including a reset one, appends nothing.
  if (workflow_state.goal_status != "success") return false;
  append_to_chat(_build_goal_completion_message(workflow_state.issue, submitted_goal));
  return true;
}

void _append_goal_failure_to_chat() {
  append_to_chat(
      {{"role", "assistant"}, {"content", "The goal driver did not complete successfully."}});
}

Json _build_goal_completion_message(const Json& issue, const std::string& submitted_goal) {
  const std::string final_goal = _get_final_goal(issue, submitted_goal);
  std::string changes;
  // Deltas are read only when the issue is an object holding a "deltas" array; each formatted
  // delta goes on its own line.
  if (issue.is_object() && issue.contains("deltas") && issue["deltas"].is_array()) {
    for (const Json& delta : issue["deltas"]) {
      if (!changes.empty()) changes += "\n";
      changes += _format_goal_delta(delta);
    }
  }
  // _format_goal_delta never returns an empty string, so this fallback applies only when there
  // were no deltas at all.
  if (changes.empty()) changes = "No code changes were generated.";
  return {{"role", "assistant"},
          {"content",
           "Goal completed.\n\nFinal goal: " + final_goal + "\n\nChanges made:\n" + changes}};
}

// Prefers the issue's clarified_goal, then its goal, then the text the user submitted; an empty
// value falls through to the next. Goal directives are stripped from whichever is chosen.
std::string _get_final_goal(const Json& issue, const std::string& submitted_goal) {
  std::string chosen = text_value(issue, "clarified_goal");
  if (chosen.empty()) chosen = text_value(issue, "goal");
  if (chosen.empty()) chosen = submitted_goal;
  return strip_all_directives(chosen, env::GOAL_DIRECTIVE_REGEX);
}

// A file counts as deleted only when "deleted" is a real boolean true. For example,
// {"filepath":"a.py","deleted":true,"explanation":"gone"} gives "- `a.py` (DELETED): gone".
std::string _format_goal_delta(const Json& delta) {
  bool deleted = false;
  if (delta.is_object())
    if (auto it = delta.find("deleted"); it != delta.end() && it->is_boolean())
      deleted = it->get<bool>();
  return "- `" + text_value(delta, "filepath") + "`" + (deleted ? " (DELETED)" : "") + ": " +
         text_value(delta, "explanation");
}

}  // namespace zemble::ai::tools
