#pragma once
// /end, /quit and /exit in chat mode: leave the chat, keeping the conversation.

namespace zemble::chat_command_handlers {

// In chat mode: command mode, thinking level DEFAULT, "Chat session ended." and the prompt given
// back; both chat logs stay. Outside chat mode it does nothing. Loop thread.
void on_chat_end_command();

}  // namespace zemble::chat_command_handlers
