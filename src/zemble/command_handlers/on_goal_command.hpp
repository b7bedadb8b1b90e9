#pragma once
// /goal: asks for the goal text and runs the goal driver on it as the current goal task.
#include <optional>
#include <string>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble::command_handlers {

// Cancels a goal task still running, asks for the text, runs the goal driver and waits for it. A
// reset ends it quietly; other failures are printed in red. Never raises. `epic` asks for an epic.
Awaitable<void> on_goal_command(std::optional<std::vector<std::string>> params, bool epic = false);

// true for "continue" (any case), false for no words; nullopt after printing the usage error.
std::optional<bool> _get_continue_flag(const std::optional<std::vector<std::string>>& params,
                                       const std::string& label);
// Prints the instructions and readies the input box for the goal text.
void _prepare_goal_input(const std::string& label, bool epic);

}  // namespace zemble::command_handlers
