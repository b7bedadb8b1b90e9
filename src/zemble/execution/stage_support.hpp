#pragma once
// What the goal execution stages share: reading the running goal's records, the folder tree of
// the prompts, the model's plain-text answer, and the AGENTS.md instructions. Loop thread.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble::execution {

using Json = nlohmann::ordered_json;

// A copy of the running goal's issue record; an empty record when it is none.
Json current_issue();
// The project configuration's section `key` ("testing", "linting", "building"); an empty record
// when the configuration, the key or its value is missing or no record.
Json config_section(const char* key);
// `record[key]` when it is a text, else "".
std::string text_at(const Json& record, const char* key);
// `record[key]` as a list of texts (non-texts skipped); empty when missing or no list.
std::vector<std::string> texts_at(const Json& record, const char* key);

// The project's folders (with stored summaries) as the prompts show them: build_tree's lines
// joined with "\n".
Awaitable<std::string> folder_tree_text();

// The model's plain-text answer: the first output when it is a text; nullopt for an answer
// without a value. Throws "The model gave no answer." for an empty output list.
std::optional<std::string> plain_answer(const Json& outputs);

// True when a run record's "error" is set: the command failed to start or timed out.
bool run_failed_to_start(const Json& result);
// True when the run record of utils::run_shell_command is a finished run with exit status 0.
bool run_passed(const Json& result);

// The text of the project's AGENTS.md at `project_root`, or nullopt when there is none, it is
// empty, not a regular file inside the project, or unreadable.
std::optional<std::string> get_agents_file_contents(const std::string& project_root);

}  // namespace zemble::execution
