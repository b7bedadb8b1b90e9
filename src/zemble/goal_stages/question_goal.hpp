#pragma once
// Clarifying questions: asks the model which questions the user should answer before a goal or an
// epic is planned. Called by the goal driver only; loop thread.
#include <nlohmann/json.hpp>
#include <string>

#include "zemble/support/task.hpp"

namespace zemble::goal_stages {

// One record {"question": text} per question of the model, in its order, and then one holding
// env::CATCH_ALL_QUESTION; an empty list when the model asks nothing (or its record lacks
// "questions"). Throws before any request when the issue lacks "goal" or "files" or a history
// entry lacks "question" or "answer"; the model call's failures (every model failed, no answer at
// all) pass unchanged. Never writes the issue.
Awaitable<nlohmann::ordered_json> question_goal(nlohmann::ordered_json issue, bool epic = false);

// The prompts, exposed for tests.
Awaitable<std::string> _build_question_goal_prompt(const nlohmann::ordered_json& issue);
Awaitable<std::string> _build_clarify_epic_prompt(const nlohmann::ordered_json& issue);

}  // namespace zemble::goal_stages
