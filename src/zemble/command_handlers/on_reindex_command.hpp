#pragma once
// /reindex: rebuilds the project's file list and refreshes the codebase index.
#include "zemble/support/task.hpp"

namespace zemble::command_handlers {

// Refuses with a yellow notice while an earlier /reindex is still running (its file walk
// included). Otherwise shows the busy banner "Updating codebase index", runs the file walk and the
// index refresh as one task recorded in current_reindex_task (the reset key can stop it), prints
// the green "Codebase index is up-to-date." or a red failure line, clears the field and gives the
// prompt back. A cancellation ends the command quietly. Run as a background task.
Awaitable<void> on_reindex_command();

}  // namespace zemble::command_handlers
