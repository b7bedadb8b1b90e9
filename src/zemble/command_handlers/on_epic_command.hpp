#pragma once
// /epic: asks for an epic, has the goal driver split it into a goal-set file, then offers to run
// the new goals one after another.
#include <optional>
#include <string>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble::command_handlers {

// Takes no words (any word prints the usage error). Runs the goal command in epic mode; after a
// successful run asks whether to start on the goals (not in #full-auto), reads the written file
// and runs it as WorkflowState::current_goals_iteration_task, which it clears on the way out while
// it still holds that task. Owns giving the prompt back while it runs and gives it back once.
// Reports failures in the output area; a reset ends it quietly. Never raises.
Awaitable<void> on_epic_command(std::optional<std::vector<std::string>> params = std::nullopt);

}  // namespace zemble::command_handlers
