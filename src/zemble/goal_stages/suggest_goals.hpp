#pragma once
// Epic goal suggestions: asks the model to split the epic in force into ordered goals under a
// slug, and to revise the set after the user's feedback. Called by the goal driver only; loop
// thread. Reads the workflow's issue and the project state when it needs them.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>

#include "zemble/support/task.hpp"

namespace zemble::goal_stages {

// The model's `EpicGoals` record {slug, goals: [{short_desc, text, dev_time}]}. The goal texts are
// written by the model and later run as goals, so every directive in a goal's `short_desc` and
// `text` is made inert (neutralise_directives) before the record is handed on; the user's own
// directives are added by the caller afterwards. `previous_goals` and `feedback` each add their
// section when they have a value (empty ones included). Throws when the issue lacks "files" (or
// "goal" with no clarified goal), when the model gives no answer, and passes the model call's
// failures unchanged. Logs to the "suggest_goals" logger.
Awaitable<nlohmann::ordered_json> suggest_goals(
    std::optional<nlohmann::ordered_json> previous_goals = std::nullopt,
    std::optional<std::string> feedback = std::nullopt);

// Exposed for tests: the prompt, and its three refinement texts (previous goal set, feedback,
// revision instruction).
Awaitable<std::string> _build_epic_goals_prompt(
    std::optional<nlohmann::ordered_json> previous_goals = std::nullopt,
    std::optional<std::string> feedback = std::nullopt);
std::tuple<std::string, std::string, std::string> _build_refinement_sections(
    const std::optional<nlohmann::ordered_json>& previous_goals,
    const std::optional<std::string>& feedback);

}  // namespace zemble::goal_stages
