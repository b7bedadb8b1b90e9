#pragma once
// /linting [on|off|set|clear|status] ["check command"] ["fix command"]: the project's lint step.
#include <optional>
#include <string>
#include <vector>

namespace zemble::command_handlers {

// Shows, switches, sets (a check word and an optional fix word, never joined) or clears the
// `linting` block of the project configuration and saves it. Called in place on the loop;
// failures of the configuration store propagate, a failed save is reported by the store alone.
void on_linting_command(const std::optional<std::vector<std::string>>& linting_args);

}  // namespace zemble::command_handlers
