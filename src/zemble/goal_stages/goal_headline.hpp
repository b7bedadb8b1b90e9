#pragma once
// Goal headline: a one-line title of the goal in force for its commit message. Always yields a
// text: it falls back to the goal itself whenever the model gives nothing usable or anything
// fails, and reports only to the log. Called by the goal driver only; loop thread.
#include <string>

#include "zemble/support/task.hpp"

namespace zemble::goal_stages {

// The model's trimmed one-line summary of the workflow issue's goal in force (directives removed);
// the processed goal when the answer is empty, the original `goal` when the processed goal is
// empty or a step fails (an empty text when the issue has no `goal`). Only Cancelled passes.
Awaitable<std::string> goal_headline();

// Exposed for tests: the prompt around `processed_goal`, and the goal text without the directives
// of env::GOAL_DIRECTIVE_REGEX (removed pattern by pattern, the result trimmed once at the end).
std::string build_one_line_goal_prompt(const std::string& processed_goal);
std::string _strip_all_directives(const std::string& text);

}  // namespace zemble::goal_stages
