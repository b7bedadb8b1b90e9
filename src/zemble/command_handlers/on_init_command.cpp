/*
 * Runs codebase setup as a background task recorded in current_init_task. An earlier unfinished
 * setup is cancelled and joined first; the new task is then stored and awaited, its failure is
 * reported, and the prompt is given back.
 */
#include "zemble/command_handlers/on_init_command.hpp"

#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/setup_codebase.hpp"
#include "zemble/state.hpp"
#include "zemble/utils.hpp"

namespace zemble::command_handlers {
namespace {

// Drops setup_codebase's bool result, so the task has the void form that background_task is given
// here.
Awaitable<void> initialise() {
  Awaitable<bool> setup = setup_codebase();
  co_await std::move(setup);
}

}  // namespace

Awaitable<void> on_init_command() {
  const auto log = logger::get_logger("root");
  TaskState& tasks = get_state().tasks;
  if (tasks.current_init_task && !tasks.current_init_task->done()) {
    log->warn("on_init_command called while a previous init task was active. Cancelling old task.");
    const Task old = *tasks.current_init_task;
    // Cleared before cancelling, so the field never names a task being torn down.
    tasks.current_init_task.reset();
    old.cancel();
    // Two initialisations never interleave their questions and files.
    Awaitable<void> winding_down = old.join();
    co_await std::move(winding_down);
  }
  // Also clears a task that had already finished.
  tasks.current_init_task.reset();

  Task task;
  std::exception_ptr failure;
  try {
    task = utils::background_task(initialise(), "init");
    tasks.current_init_task = task;
    Awaitable<void> waiting = task.wait();
    co_await std::move(waiting);
  } catch (...) {
    failure = std::current_exception();
  }
  if (is_cancelled(failure)) {
    log->debug("on_init_command was cancelled by user (Ctrl+R or programmatic abort).");
  } else if (failure) {
    const std::string text = describe(failure);
    utils::cout("\nAn error occurred during codebase initialization: " + text, "red");
    log->error("Error in on_init_command execution: {}", text);
  }
  // A later /init may already have recorded its own task; that one must stay within the reset's reach.
  if (tasks.current_init_task == task) tasks.current_init_task.reset();
  // Reached on every way out, including cancellation.
  utils::receive_command();
}

}  // namespace zemble::command_handlers
