/*
 * Handles /testing by passing its arguments to run_step_command with the "testing" step
 * description.
 */
#include "zemble/command_handlers/on_testing_command.hpp"

#include "zemble/command_handlers/step_command.hpp"

namespace zemble::command_handlers {

void on_testing_command(const std::optional<std::vector<std::string>>& testing_args) {
  run_step_command({"testing", "Testing", "test command"}, testing_args);
}

}  // namespace zemble::command_handlers
