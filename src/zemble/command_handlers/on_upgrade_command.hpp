#pragma once
// /upgrade: upgrades the installed program with the installer that installed it.
#include "zemble/support/task.hpp"

namespace zemble::command_handlers {

// When the configured installer manages the package, runs its upgrade command for it (input busy
// meanwhile, given back with enable_input on every way out) and reports the outcome; otherwise
// prints a yellow notice and touches nothing. Only the executable that the check found is run,
// with quoted words. Runs as a task on the loop; cancellation propagates.
Awaitable<void> on_upgrade_command();

}  // namespace zemble::command_handlers
