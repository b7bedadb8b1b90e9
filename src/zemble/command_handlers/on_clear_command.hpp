#pragma once
// /clear: empties the output area.
namespace zemble::command_handlers {

// Clears every entry of the running application's output area; prints nothing. Without a running
// application it does nothing. Loop thread only.
void on_clear_command();

}  // namespace zemble::command_handlers
