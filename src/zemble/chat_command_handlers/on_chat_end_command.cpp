/*
 * Leaves chat mode: resets the input mode and the chat's thinking level, prints a notice and hands
 * the prompt back, leaving the chat logs untouched.
 */
#include "zemble/chat_command_handlers/on_chat_end_command.hpp"

#include "zemble/state.hpp"
#include "zemble/utils.hpp"

namespace zemble::chat_command_handlers {

void on_chat_end_command() {
  WorkflowState& workflow = get_workflow_state();
  if (workflow.input_mode != InputMode::CHAT) return;
  workflow.input_mode = InputMode::COMMAND;
  get_chat_state().thinking_level = ThinkingLevel::DEFAULT;
  utils::cout("\nChat session ended.", "yellow");
  utils::receive_command();
}

}  // namespace zemble::chat_command_handlers
