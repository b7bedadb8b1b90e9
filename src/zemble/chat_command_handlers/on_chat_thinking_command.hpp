#pragma once
// /thinking in chat mode: shows or sets the thinking level of the chat's answers.
#include <string>
#include <vector>

namespace zemble::chat_command_handlers {

// No words: prints the current level. Otherwise the first word, in any letter case, names the new
// level; an unknown name prints the red list of levels and changes nothing. Loop thread.
void on_chat_thinking_command(const std::vector<std::string>& params);

}  // namespace zemble::chat_command_handlers
