/*
 * Prints the chat help: a bold title, one line per row with the command in green and its
 * description in white, then the key hints and the goal tip.
 */
#include "zemble/chat_command_handlers/on_chat_help_command.hpp"

#include "zemble/tui/styled_text.hpp"
#include "zemble/utils.hpp"

namespace zemble::chat_command_handlers {

void on_chat_help_command() {
  // A separate static table, so a command added to CHAT_COMMANDS needs a row here too before it is
  // listed.
  static const std::pair<const char*, const char*> rows[] = {
      {"  /thinking [level]", " - to set thinking level (default, fast, more, max)"},
      {"  /save [filename]", " - to save the chat transcript"},
      {"  /load <filename>", " - to restore a previously saved chat transcript"},
      {"  /end, /quit, /exit", " - to end the chat session"},
      {"  /help", " - to list all chat commands"},
  };
  utils::cout("\nAvailable Chat Commands:", "bold");
  for (const auto& [command, description] : rows) {
    tui::StyledText line;
    line.append(command, "green");
    line.append(description, "white");
    utils::cout(line);
  }
  tui::StyledText keys;
  keys.append("\nCtrl+S/Ctrl+Enter to submit, Ctrl+R to end the chat. macOS users may use Cmd.",
              "white");
  utils::cout(keys);
  utils::cout("\nTIP: To make changes discussed in the chat, ask Zemble to launch a goal", "white");
}

}  // namespace zemble::chat_command_handlers
