/*
 * Runs /chat. It checks for an optional "continue" word and runs setup_codebase when the codebase
 * is not initialised. Setup failures become logged, printed messages. It then always runs
 * chat_driver, fresh or continuing. Cancelled is rethrown from each catch.
 */
#include "zemble/command_handlers/on_chat_command.hpp"

#include "zemble/chat_driver.hpp"
#include "zemble/completions.hpp"
#include "zemble/logger.hpp"
#include "zemble/setup_codebase.hpp"
#include "zemble/support/task.hpp"
#include "zemble/utils.hpp"

namespace zemble::command_handlers {

Awaitable<void> on_chat_command(std::optional<std::vector<std::string>> command_parts) {
  bool should_continue = false;
  // Exactly one word must be "continue" after lower_utf8. Two or more words are refused with a
  // different message.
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
  // A failed initialisation never stops the chat: it then runs without the codebase index.
  std::string outer_error;
  try {
    if (!utils::is_initialised()) {
      utils::cout("\nZemble has not been initialised for this codebase.");
      utils::cout(
          "Initialisation will now begin which might take some time, please be patient, this only "
          "needs to be done once.");
      std::string inner_error;
      try {
        // This inner catch covers failures of the setup itself. The outer catch covers the
        // is_initialised check and the printing around it.
        co_await setup_codebase();
      } catch (const Cancelled&) {
        throw;
      } catch (const std::exception& e) {
        inner_error = e.what();
      }
      if (!inner_error.empty()) {
        logger::get_logger("root")->error("Error during codebase initialisation triggered by /chat: {}",
                                          inner_error);
        utils::cout("\nError preparing codebase for chat. Continuing to chat without codebase index.", "red");
      }
    }
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    outer_error = e.what();
  }
  if (!outer_error.empty()) {
    logger::get_logger("root")->error("Unexpected error while preparing codebase for chat: {}", outer_error);
    utils::cout("\nError indexing codebase for chat. Continuing to chat without index.", "yellow");
  }
  // Reached after every failure except Cancelled, so the chat also runs without an index.
  co_await chat_driver(should_continue);
}

}  // namespace zemble::command_handlers
