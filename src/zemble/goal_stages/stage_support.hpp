#pragma once
// What the goal planning stages share: the tool lists they offer, the prompt pieces two or more
// of them build alike, and reading a model's reply record defensively. Loop thread.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "zemble/enums.hpp"
#include "zemble/support/record_schema.hpp"
#include "zemble/support/task.hpp"

namespace zemble::goal_stages {

using Json = nlohmann::ordered_json;

// Tools for looking at the project and the web, in the order the stages offer them.
const std::vector<std::string>&
read_only_tools();  // the four project tools, then the two web tools

// A value in its text form: a text as it is, anything else as JSON.
std::string text_form(const Json& value);

// The texts of reply field `key` of `record`: empty when the key is missing; std::runtime_error
// naming the field when the value is not a list of texts (numbers are shown as text).
std::vector<std::string> reply_texts(const Json& record, const char* key);

// The issue's value under `key` as non-empty text, or nullopt (missing, null, empty).
std::optional<std::string> issue_text(const Json& issue, const char* key);

// "Testing command: `<command>`" for the project configuration's trimmed testing command, or "".
std::string testing_cmd_section();

// The folders-only tree of the whole project with stored summaries, lines joined by "\n"; "./"
// alone for a project without files.
Awaitable<std::string> codebase_folder_tree();

// The project's agents file wrapped for a prompt: `intro`, the file's text, then "\n```\n"; "" when
// the project has none (or it is empty).
std::string agents_section(const std::string& intro);

// One stage request: the roster of `purpose` at `thinking` for the model family, asked
// with `format` as the reply format and `tools` offered. The output list of ask_llm.
Awaitable<Json> ask_stage(LlmPurpose purpose, ThinkingLevel thinking,
                          std::optional<LlmFamily> family, std::string prompt,
                          const support::RecordType& format, std::vector<std::string> tools,
                          std::optional<double> proxy_timeout = std::nullopt);

}  // namespace zemble::goal_stages
