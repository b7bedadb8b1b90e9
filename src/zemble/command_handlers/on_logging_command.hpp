#pragma once
// /logging [on|off|status]: the tool-call log, remembered in the user settings.
#include <optional>
#include <string>
#include <vector>

namespace zemble::command_handlers {

// Shows the saved choice, or sets `logging` in the session's user settings, saves them and starts
// or stops the tool-call log. A settings file that cannot be written is said in yellow; the
// switch then holds for this run. Called in place on the loop; logger failures propagate.
void on_logging_command(const std::optional<std::vector<std::string>>& logging_args);

}  // namespace zemble::command_handlers
