#pragma once
// /init: runs the project initialisation as a task recorded in current_init_task, so that the
// reset key can stop it.
#include "zemble/support/task.hpp"

namespace zemble::command_handlers {

// Cancels an initialisation still running from an earlier /init (and waits for it to wind down),
// then runs setup_codebase as a new recorded task and waits for it. An error that escapes the
// initialisation is printed in red and logged; a cancellation ends the command quietly. The field
// is cleared while it still holds this command's task, and the prompt is given back at the end.
// Run as a background task; never raises an ordinary error.
Awaitable<void> on_init_command();

}  // namespace zemble::command_handlers
