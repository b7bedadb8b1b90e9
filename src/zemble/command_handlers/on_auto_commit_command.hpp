#pragma once
// /auto-commit [on|off|status]: whether a finished goal's changes are committed.
#include <optional>
#include <string>
#include <vector>

namespace zemble::command_handlers {

// Shows or sets the project configuration's `auto_commit` and saves it. Called in place on the
// loop; failures of the configuration store propagate, a failed save is reported by the store.
void on_auto_commit_command(const std::optional<std::vector<std::string>>& params);

}  // namespace zemble::command_handlers
