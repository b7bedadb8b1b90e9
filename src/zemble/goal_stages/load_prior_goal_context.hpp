#pragma once
// Previous-goal context summary: reads the goal-context file the last goal left in the project
// and asks the model to summarise it for the next goal. Called by the goal driver only; loop
// thread (the file is read on it).
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "zemble/support/task.hpp"

namespace zemble::goal_stages {

// The model's answer text, unchanged; nullopt when there is no goal-context file (or the path is
// not a regular file inside the project once links are resolved: a link out of the project is
// never read), the file cannot be read as UTF-8, or the answer is not a non-empty text. Reads only
// the issue's `llm_family`. The model call's failures, and an empty answer list, pass as errors.
Awaitable<std::optional<std::string>> load_prior_goal_context(nlohmann::ordered_json issue);

// Exposed for tests: the file's whole text, or nullopt after a warning when it cannot be read or
// is not UTF-8; and the prompt around `context`.
std::optional<std::string> _load_prev_goal_context(const std::filesystem::path& file_path);
std::string _build_prior_context_prompt(const std::string& context);

}  // namespace zemble::goal_stages
