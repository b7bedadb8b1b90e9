#pragma once
// /building [on|off|set|clear|status] ["build command"]: the project's building step.
#include <optional>
#include <string>
#include <vector>

namespace zemble::command_handlers {

// Shows, switches, sets (several words are joined with one space) or clears the `building` block
// of the project configuration and saves it. Called in place on the loop; failures of the
// configuration store propagate, a failed save is reported by the store alone.
void on_building_command(const std::optional<std::vector<std::string>>& building_args);

}  // namespace zemble::command_handlers
