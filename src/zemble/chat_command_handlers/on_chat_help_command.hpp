#pragma once
// /help in chat mode: the chat's command list.

namespace zemble::chat_command_handlers {

// Prints the chat's commands, the submit keys and the goal tip (eight entries). Loop thread.
void on_chat_help_command();

}  // namespace zemble::chat_command_handlers
