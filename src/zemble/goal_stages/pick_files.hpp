#pragma once
// File picking: asks the model which project files matter for the goal, from an outline of the
// project limited by the goal's focus and ignore patterns. Called by the goal driver only; loop
// thread.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble::goal_stages {

// The picked paths in the model's order, each once (first seen), kept only when filter_selections
// accepts them: project files (exact match, so nothing outside the project) inside the workflow
// issue's user_lists focus and outside its ignore list. An empty list, after a warning, when the
// model gave no answer. Throws std::invalid_argument "Invalid 'files' in AI response" when the
// answer's `files` is not a list of texts; the model call's failures pass unchanged.
Awaitable<std::vector<std::string>> pick_files(nlohmann::ordered_json issue);

// The prompt, exposed for tests.
Awaitable<std::string> _build_pick_files_prompt(const nlohmann::ordered_json& issue);

}  // namespace zemble::goal_stages
