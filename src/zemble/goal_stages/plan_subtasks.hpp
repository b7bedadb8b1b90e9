#pragma once
// Subtask planning: asks the model (at thinking level MORE) to split a large accepted proposal
// into ordered subtasks with their own instructions, hours and file lists. Called by the goal
// driver only; loop thread. Reads the workflow's issue and the project state.
#include <nlohmann/json.hpp>
#include <string>

#include "zemble/support/task.hpp"

namespace zemble::goal_stages {

// The answer's `tasks` list (SubTask records as the call layer validated them, in the model's
// order); an empty list when the answer has no `tasks`. Throws when the model gives no answer or
// `tasks` is not a list; the model call's failures pass unchanged. Writes nothing.
Awaitable<nlohmann::ordered_json> plan_subtasks();

// The prompt, exposed for tests.
Awaitable<std::string> _build_subtasks_prompt();

}  // namespace zemble::goal_stages
