/*
 * Shows or sets the chat thinking level by comparing the lower-cased word with each member's
 * lower-cased name. The first match is set, and the names passed build the list printed when
 * nothing matches.
 */
#include "zemble/chat_command_handlers/on_chat_thinking_command.hpp"

#include "zemble/completions.hpp"
#include "zemble/state.hpp"
#include "zemble/utils.hpp"

namespace zemble::chat_command_handlers {

void on_chat_thinking_command(const std::vector<std::string>& params) {
  ChatState& chat = get_chat_state();
  if (params.empty()) {
    utils::cout("\nCurrent thinking level: " + std::string(name_of(chat.thinking_level)), "green");
    return;
  }
  const std::string wanted = lower_utf8(params.front());
  std::string available;
  for (ThinkingLevel level : enum_members<ThinkingLevel>()) {
    const std::string name = lower_utf8(name_of(level));
    if (name == wanted) {
      chat.thinking_level = level;
      utils::cout("\nThinking level set to: " + std::string(name_of(level)), "green");
      return;
    }
    // E.g. members DEFAULT and FAST build "'default', 'fast'".
    available += (available.empty() ? "'" : ", '") + name + "'";
  }
  utils::cout("\nInvalid thinking level: " + wanted + ". Available: [" + available + "]", "red");
}

}  // namespace zemble::chat_command_handlers
