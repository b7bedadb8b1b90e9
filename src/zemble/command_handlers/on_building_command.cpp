/*
 * Forwards /building to run_step_command with the texts "building", "Building" and "build
 * command".
 */
#include "zemble/command_handlers/on_building_command.hpp"

#include "zemble/command_handlers/step_command.hpp"

namespace zemble::command_handlers {

void on_building_command(const std::optional<std::vector<std::string>>& building_args) {
  run_step_command({"building", "Building", "build command"}, building_args);
}

}  // namespace zemble::command_handlers
