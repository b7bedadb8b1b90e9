#pragma once
// Solution proposal: asks the model for an implementation plan of the goal in force, with an
// estimate in developer hours and the files to change, consult and delete. Called by the goal
// driver only; loop thread. Reads the workflow's issue and the project state when it needs them.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "zemble/enums.hpp"
#include "zemble/support/task.hpp"

namespace zemble::goal_stages {

// The model's `Proposal` record as validated by the call layer. `previous_proposal` and
// `feedback` (both non-empty) add the revision section; `dev_time` (hours of the proposal being
// replaced) only steers the thinking level. Sets the thinking_boost to false after a
// successful model call. Throws when the issue lacks "goal" or "files", when the model gives no
// answer, and passes the model call's failures unchanged.
Awaitable<nlohmann::ordered_json> suggest_solution(
    std::optional<std::string> previous_proposal = std::nullopt,
    std::optional<std::string> feedback = std::nullopt,
    std::optional<double> dev_time = std::nullopt);

// Exposed for tests: the prompt, and the level asked for: the issue's `thinking`, raised from
// DEFAULT to MORE when `dev_time` exceeds env::DEV_TIME_THINKING_TRANSITION.
Awaitable<std::string> _build_solution_prompt(
    std::optional<std::string> previous_proposal = std::nullopt,
    std::optional<std::string> feedback = std::nullopt);
ThinkingLevel _set_thinking_level(std::optional<double> dev_time);

}  // namespace zemble::goal_stages
