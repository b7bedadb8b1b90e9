#include "zemble/command_handlers/on_chat_command.hpp"

#include "zemble/chat_driver.hpp"
#include "zemble/completions.hpp"
#include "zemble/utils.hpp"

namespace zemble::command_handlers {

Awaitable<void> on_chat_command(std::optional<std::vector<std::string>> command_parts) {
  bool should_continue = false;
  if (command_parts && command_parts->size() == 1) {
    if (lower_utf8(command_parts->front()) != "continue") {
      utils::cout("\nError: Unsupported subcommand. Usage: /chat [continue]", "red");
      co_return;
    }
    should_continue = true;
  } else if (command_parts && command_parts->size() > 1) {
    utils::cout("\nError: Invalid command format. Usage: /chat [continue]", "red");
    co_return;
  }
  co_await chat_driver(should_continue);
}

}  // namespace zemble::command_handlers
