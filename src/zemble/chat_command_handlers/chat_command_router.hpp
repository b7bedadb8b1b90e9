#pragma once
// The chat's own slash-commands: the one table of them and the router that runs a typed line.
// Loop thread only.
#include <string>
#include <string_view>
#include <vector>

namespace zemble::chat_command_handlers {

// One chat command: its word (lower case, with its "/") and how its handler takes the words typed
// after it.
struct ChatCommand {
  std::string_view name;
  void (*run)(const std::vector<std::string>& args);
};

// The chat's commands in table order: /save, /load, /thinking, /end, /quit, /exit, /help. The input
// pane's completion and Enter key read the names; the router runs the handlers.
extern const std::vector<ChatCommand> CHAT_COMMANDS;

// True when `word` (already lower-cased) names a chat command.
bool is_chat_command_word(std::string_view word);

// Runs the chat command that `command_str` (a whole typed line) names, its first word compared in
// lower case: /save with more than one word prints a usage line instead, /load starts as a
// background task, the others run at once. True when the first word names a chat command; false,
// printing nothing, for a line without words or another first word. Errors of handlers that run at
// once pass.
bool dispatch_chat_command(const std::string& command_str);

}  // namespace zemble::chat_command_handlers
