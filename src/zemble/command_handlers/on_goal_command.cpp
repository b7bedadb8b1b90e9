/*
 * Runs the goal (or epic) command. It parses the optional continue word, cancels a goal task still
 * running and readies the input box. ask_and_run then reads the text and waits on the goal driver,
 * started as a background task stored in current_goal_task. Errors from that wait are rethrown to
 * on_goal_command, which logs cancellations quietly and prints the others. At the end it gives the
 * prompt back unless the epic command owns that.
 */
#include "zemble/command_handlers/on_goal_command.hpp"

#include <algorithm>

#include "zemble/exceptions.hpp"
#include "zemble/goal_driver.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::command_handlers {
namespace {

auto goal_command_log() { return logger::get_logger("on_goal_command"); }

Awaitable<void> ask_and_run(std::string label, bool continue_previous, bool epic) {
  ZembleTui* tui = get_state().tui;
  if (!tui) throw ZembleError("no terminal to ask");
  // Whitespace-only input counts as empty.
  const std::string goal_text = py::strip(co_await tui->wait_for_input());
  if (goal_text.empty()) {
    // label is always "goal" or "epic", so a first letter exists: "goal" becomes "Goal input
    // cancelled or empty."
    label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    utils::cout("\n" + label + " input cancelled or empty.", "yellow");
    co_return;
  }
  WorkflowState& wf = get_workflow_state();
  wf.last_goal = goal_text;
  // Stored in current_goal_task so that a later /goal can cancel it.
  Task task = utils::background_task(goal_driver::goal_driver(goal_text, continue_previous, epic));
  wf.current_goal_task = task;
  std::exception_ptr failure;
  try {
    co_await task.wait();
  } catch (...) {
    failure = std::current_exception();
  }
  // Only our own task: a newer /goal may already have stored its own.
  if (get_workflow_state().current_goal_task == task) get_workflow_state().current_goal_task.reset();
  // Rethrown only after the field is settled, so on_goal_command still sees and reports the
  // failure.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

std::optional<bool> _get_continue_flag(const std::optional<std::vector<std::string>>& params,
                                       const std::string& label) {
  if (!params || params->empty()) return false;
  if (params->size() == 1) {
    std::string word = params->front();
    // Lowered byte by byte, ASCII only: "CONTINUE" matches, while "continue now" is two words and
    // gets the format error.
    std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
    if (word == "continue") return true;
    utils::cout("\nError: Unsupported subcommand. Usage: /" + label + " [continue]", "red");
    return std::nullopt;
  }
  utils::cout("\nError: Invalid command format. Usage: /" + label + " [continue]", "red");
  return std::nullopt;
}

void _prepare_goal_input(const std::string& label, bool epic) {
  utils::cout("\nPlease enter your " + label + ".", "green");
  utils::cout("\nUp-Arrow for the last goal/epic", "white");
  utils::cout("\nCtrl+S/Ctrl+Enter to submit; Ctrl+R to reset. macOS users may use Cmd.", "white");
  if (!epic) utils::cout("\nNote: Ideally, goals shouldn't take a developer more than 5 days to complete.", "white");
  get_workflow_state().input_mode = InputMode::WAITING_FOR_GOAL;
  // The box is touched only when an application and its input widget exist; the mode is set either
  // way.
  if (ZembleTui* tui = get_state().tui; tui && tui->input) {
    tui->input->set_placeholder("Enter your " + label + " here (Ctrl+S/Ctrl+Enter to submit)");
    tui->input->set_text("");
    tui->input->focus();
  }
}

Awaitable<void> on_goal_command(std::optional<std::vector<std::string>> params, bool epic) {
  const std::string label = epic ? "epic" : "goal";
  const std::optional<bool> continue_previous = _get_continue_flag(params, label);
  if (!continue_previous) co_return;
  WorkflowState& wf = get_workflow_state();
  // cancel only asks the old task to stop; this command does not wait for it to end.
  if (wf.current_goal_task && !wf.current_goal_task->done()) {
    goal_command_log()->warn("Cancelling the previous goal task before starting another.");
    wf.current_goal_task->cancel();
  }
  // Also drops a finished task, so the field only ever names the task started below.
  wf.current_goal_task.reset();
  _prepare_goal_input(label, epic);

  std::exception_ptr failure;
  try {
    co_await ask_and_run(label, *continue_previous, epic);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && is_cancelled(failure)) {
    goal_command_log()->debug("Goal command was cancelled by the user.");
  } else if (failure) {
    utils::cout("\nAn error occurred during " + label + " processing.", "red");
    goal_command_log()->error("Error in goal command execution: {}", describe(failure));
  }
  // The epic command sets epic_input_restoration_owned while it runs and gives the prompt back
  // itself, once.
  if (!get_workflow_state().epic_input_restoration_owned) utils::receive_command();
}

}  // namespace zemble::command_handlers
