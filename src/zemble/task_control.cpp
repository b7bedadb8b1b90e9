/*
 * Implements the reset by cancelling work held in global state and giving the command prompt back.
 * Each helper cancels one kind of work and awaits its end through _await_task_cancellation, which
 * ignores cancellation and logs other errors, so a task's failure never escapes the reset.
 * abort_process takes the chat-only path in CHAT mode. Otherwise it cancels a pending input wait,
 * then the workflow tasks, then the application tasks, and uses whether anything was stopped to
 * decide whether to reissue the prompt.
 */
#include "zemble/task_control.hpp"

#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble {
namespace {

auto& task_log() {
  static auto logger = logger::get_logger("task_control");
  return logger;
}

Awaitable<void> _await_task_cancellation(Task task, const char* task_name) {
  std::exception_ptr error;
  try {
    co_await task.wait();
  } catch (...) {
    error = std::current_exception();
  }
  if (!error || is_cancelled(error)) co_return;
  task_log()->error("Exception while awaiting cancelled {}: {}", task_name, describe(error));
}

// Coroutine calls below are made in statements of their own, apart from co_await: g++ 12
// mishandles temporaries inside co_await expressions.
Awaitable<bool> _cancel_task_if_active(TaskHandle task, const char* task_name) {
  // False means an empty handle or a task that was already done; callers use it to report that
  // nothing was stopped.
  if (!task || task->done()) co_return false;
  task->cancel();
  auto ended = _await_task_cancellation(*task, task_name);
  co_await std::move(ended);
  co_return true;
}

Awaitable<void> _cancel_current_chat_task() {
  ChatState& chat = get_chat_state();
  if (!chat.current_chat_task) co_return;
  // The Task is copied before awaiting. The field is reset whether or not the task had already
  // finished.
  Task task = *chat.current_chat_task;
  if (!task.done()) {
    task.cancel();
    auto ended = _await_task_cancellation(task, "chat task");
    co_await std::move(ended);
  }
  chat.current_chat_task.reset();
}

// The pending wait of the application, if any.
std::optional<InputFuture> pending_input() {
  ZembleTui* tui = get_state().tui;
  // A future is returned only when there is a TUI, it has an input future, and that future is not
  // yet done.
  if (!tui || !tui->input_future || tui->input_future->done()) return std::nullopt;
  return tui->input_future;
}

bool _cancel_waiting_input() {
  InputMode mode = get_workflow_state().input_mode;
  bool waiting = mode == InputMode::WAITING_FOR_GOAL || mode == InputMode::WAITING_FOR_TEXT ||
                 mode == InputMode::PICKER;
  auto future = pending_input();
  // Cancelling is done only in the three waiting modes and with a live future. The result feeds
  // aborted_something.
  if (!waiting || !future) return false;
  future->cancel();
  return true;
}

void _cancel_input_future() {
  // Each step is guarded on its own, so a failed cancel still lets the input text be cleared.
  // Errors are discarded.
  try {
    if (auto future = pending_input()) future->cancel();
  } catch (...) {
  }
  try {
    ZembleTui* tui = get_state().tui;
    if (tui && tui->input) tui->input->set_text("");
  } catch (...) {
  }
}

Awaitable<bool> _cancel_workflow_tasks() {
  WorkflowState& wf = get_workflow_state();
  auto goal = _cancel_task_if_active(wf.current_goal_task, "current_goal_task");
  bool result = co_await std::move(goal);

  // The owners of these two fields may have stored a new task meanwhile; only clear our own.
  TaskHandle iteration = wf.current_goals_iteration_task;
  auto cancel_iteration = _cancel_task_if_active(iteration, "current_goals_iteration_task");
  if (co_await std::move(cancel_iteration)) {
    if (wf.current_goals_iteration_task == iteration) wf.current_goals_iteration_task.reset();
    result = true;
  }
  TaskHandle read_goal_set = wf.current_read_goal_set_task;
  auto cancel_read = _cancel_task_if_active(read_goal_set, "current_read_goal_set_task");
  if (co_await std::move(cancel_read)) {
    if (wf.current_read_goal_set_task == read_goal_set) wf.current_read_goal_set_task.reset();
    result = true;
  }
  co_return result;
}

Awaitable<bool> _cancel_application_tasks() {
  TaskState& tasks = get_state().tasks;
  // The tasks are awaited one at a time in a fixed order. The results are kept separately, so each
  // cancel runs even when an earlier one returned true.
  auto cancel_init = _cancel_task_if_active(tasks.current_init_task, "current_init_task");
  bool init = co_await std::move(cancel_init);
  auto cancel_reindex = _cancel_task_if_active(tasks.current_reindex_task, "current_reindex_task");
  bool reindex = co_await std::move(cancel_reindex);
  auto cancel_signin = _cancel_task_if_active(tasks.browser_signin_task, "browser_signin_task");
  bool signin = co_await std::move(cancel_signin);
  co_return init || reindex || signin;
}

void _restore_command_mode(bool aborted_something) {
  ZembleTui* tui = get_state().tui;
  bool input_disabled = tui && tui->input && tui->input->disabled();
  if (aborted_something || get_workflow_state().input_mode != InputMode::COMMAND ||
      input_disabled) {
    utils::receive_command();
  }
}

Awaitable<void> _abort_chat_reset() {
  // Command mode first: the chat driver, seeing its answer cancelled, then ends the session.
  get_workflow_state().input_mode = InputMode::COMMAND;
  co_await _cancel_current_chat_task();
  get_chat_state().thinking_level = ThinkingLevel::DEFAULT;
  utils::receive_command();
  _cancel_input_future();
}

}  // namespace

Awaitable<void> abort_process() {
  utils::cout("\nZemble has been reset, enter a command to continue.", "yellow");
  // CHAT mode returns after the chat reset and skips every other cancellation.
  if (get_workflow_state().input_mode == InputMode::CHAT) {
    co_await _abort_chat_reset();
    co_return;
  }
  bool aborted_something = _cancel_waiting_input();
  if (co_await _cancel_workflow_tasks()) aborted_something = true;
  if (co_await _cancel_application_tasks()) aborted_something = true;
  _restore_command_mode(aborted_something);
}

}  // namespace zemble
