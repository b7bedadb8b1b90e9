#pragma once
// The code-writing stage: one LLM request in which the model changes the project through the
// file, shell and web tools, inside a deletion scope, and answers with its change notes. Loop
// thread, inside the goal task.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "zemble/enums.hpp"
#include "zemble/support/task.hpp"

namespace zemble::execution {

using Json = nlohmann::ordered_json;

// Writes the code of the whole goal (`subtask` nullopt) or of one subtask record of the issue's
// task_sequence, and returns the "deltas" list of the model's final answer ([] when it has none).
// `thinking_override` counts only when the goal sets no level itself. Deletions: in goal mode only
// the proposal's remove_files (for a subtask, those of its remove_files the proposal also lists).
// Errors of the prompt, of ask_llm and an answer-less tool loop reach the caller; the previous
// deletion limit is back in force on every exit.
Awaitable<Json> generate_code(std::optional<Json> subtask = std::nullopt,
                              std::optional<ThinkingLevel> thinking_override = std::nullopt);

namespace code {

// The level of one request: the issue's own level, else the override (a member name or value
// text), else MORE for a subtask whose dev_time is above DEV_TIME_THINKING_TRANSITION, else DEFAULT.
ThinkingLevel _select_thinking_for_call(const std::optional<Json>& subtask,
                                        const Json& thinking_override = nullptr);
// The paths remove_file may delete during the request; nullopt lifts every limit.
std::optional<std::vector<std::string>> _deletion_paths(const std::optional<Json>& subtask);

// The prompts. Throw (before any request) for an issue without "goal", a whole-goal issue without
// "files", a subtask without "instructions".
Awaitable<std::string> _build_prompt_for_goal();
Awaitable<std::string> _build_prompt_for_subtask(Json subtask);
// The epic section of the whole-goal prompt; "" when the issue's epic_text is no text or blank.
std::string _build_epic_context_section(const Json& issue);

}  // namespace code
}  // namespace zemble::execution
