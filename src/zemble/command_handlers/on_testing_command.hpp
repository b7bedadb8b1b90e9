#pragma once
// /testing [on|off|set|clear|status] ["test command"]: the project's testing step.
#include <optional>
#include <string>
#include <vector>

namespace zemble::command_handlers {

// Shows, switches, sets (several words are joined with one space) or clears the `testing` block
// of the project configuration and saves it. Called in place on the loop; failures of the
// configuration store propagate, a failed save is reported by the store alone.
void on_testing_command(const std::optional<std::vector<std::string>>& testing_args);

}  // namespace zemble::command_handlers
