/*
 * Handles /reindex. It refuses while the recorded reindex task is unfinished. Otherwise it runs
 * the project file walk and then the codebase summary refresh as one background task stored in
 * current_reindex_task, awaits it, prints the outcome and gives the prompt back.
 */
#include "zemble/command_handlers/on_reindex_command.hpp"

#include "zemble/codebase.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/refresh_codebase_summaries.hpp"
#include "zemble/state.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::command_handlers {
namespace {

// The file walk belongs to the recorded task, so neither a second /reindex nor the reset key
// misses a command that is still walking the tree.
Awaitable<void> reindex() {
  Awaitable<void> walk = refresh_project_files();
  co_await std::move(walk);
  Awaitable<void> refresh = refresh_codebase_summaries();
  co_await std::move(refresh);
}

}  // namespace

Awaitable<void> on_reindex_command() {
  TaskState& tasks = get_state().tasks;
  if (tasks.current_reindex_task && !tasks.current_reindex_task->done()) {
    utils::cout("\nCodebase index update already in progress.", "yellow");
    co_return;
  }
  // A finished task left in the field is dropped before the new run starts.
  tasks.current_reindex_task.reset();
  if (ZembleTui* tui = get_state().tui) tui->disable_input("Updating codebase index");

  const auto log = logger::get_logger("root");
  std::exception_ptr failure;
  try {
    const Task task = utils::background_task(reindex(), "reindex");
    tasks.current_reindex_task = task;
    Awaitable<void> waiting = task.wait();
    co_await std::move(waiting);
    utils::cout("\nCodebase index is up-to-date.", "green");
  } catch (...) {
    failure = std::current_exception();
  }
  // A cancellation is only logged at debug level; no line is printed.
  if (is_cancelled(failure)) {
    log->debug("on_reindex_command was cancelled.");
  } else if (failure) {
    utils::cout("\nAn error occurred while updating the codebase index.", "red");
    log->error("Error during /reindex command: {}", describe(failure));
  }
  // The field is cleared on every way out, so the next /reindex is not refused.
  tasks.current_reindex_task.reset();
  utils::receive_command();
}

}  // namespace zemble::command_handlers
