#pragma once
// Goal restatement: asks the model to rewrite the user's goal (or epic) as one self-contained text
// in the light of the clarification answers. Called by the goal driver only; loop thread.
#include <nlohmann/json.hpp>
#include <string>

#include "zemble/support/task.hpp"

namespace zemble::goal_stages {

// The model's `clarified_goal` (an empty text stays empty), with any directive in it made inert
// (neutralise_directives): the text becomes the goal in force and is saved, so it must not switch
// anything on. The issue's `goal` when the reply lacks the key. Throws before any request when the
// issue lacks "goal"; the model call's failures pass unchanged. Never writes the issue.
Awaitable<std::string> restate_goal(nlohmann::ordered_json issue);

// The prompt, exposed for tests.
std::string _build_restate_goal_prompt(const nlohmann::ordered_json& issue);

}  // namespace zemble::goal_stages
