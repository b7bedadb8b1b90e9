#pragma once
// /quit and /exit: leave the application.
namespace zemble::command_handlers {

// Asks the running application to exit, with no confirmation; running tasks are not awaited here.
// Without a running application it does nothing. Loop thread only.
void on_quit_command();

}  // namespace zemble::command_handlers
