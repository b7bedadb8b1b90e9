/*
 * Shared helpers for the goal stages. They offer a fixed read-only tool list and defensive readers
 * that turn JSON values and reply fields into text. Other helpers build prompt sections from
 * project state: the testing command, the folder tree and the agents file. ask_stage folds the
 * model roster and the LLM parameters into one call. The readers touch no state, while the section
 * builders read get_project_state() afresh on each call.
 */
#include "zemble/goal_stages/stage_support.hpp"

#include <stdexcept>

#include "zemble/ai/ask_llm.hpp"
#include "zemble/codebase.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::goal_stages {

const std::vector<std::string>& read_only_tools() {
  // A function-local static, built on the first call and returned by reference, so a stage that
  // needs an extra tool copies the list first, as suggest_solution does.
  static const std::vector<std::string> tools = {"list_folder", "lookup_file_summaries",
                                                 "view_file",   "run_safe_command",
                                                 "fetch_page",  "search_web"};
  return tools;
}

std::string text_form(const Json& value) {
  // Example: the string "abc" gives abc without quotes, the number 3 gives "3", and {"a":1} gives
  // its JSON dump.
  return value.is_string() ? value.get<std::string>() : py::dumps(value);
}

std::vector<std::string> reply_texts(const Json& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) return {};
  const Json& value = record.at(key);
  if (!value.is_array())
    throw std::runtime_error(std::string("Invalid '") + key + "' in AI response");
  std::vector<std::string> out;
  for (const auto& item : value) {
    // Objects, arrays and nulls are rejected, while numbers and booleans pass and become text: [1,
    // true] gives "1" and "true".
    if (item.is_structured() || item.is_null())
      throw std::runtime_error(std::string("Invalid '") + key + "' in AI response");
    out.push_back(text_form(item));
  }
  return out;
}

std::optional<std::string> issue_text(const Json& issue, const char* key) {
  if (!issue.is_object() || !issue.contains(key)) return std::nullopt;
  const Json& value = issue.at(key);
  // Values that py::truthy rejects count as absent, so an empty text gives nullopt and callers can
  // test the optional alone.
  if (!py::truthy(value)) return std::nullopt;
  return text_form(value);
}

std::string testing_cmd_section() {
  const auto& config = get_project_state().project_config;
  if (!config || !config->is_object()) return "";
  const Json testing = config->value("testing", Json::object());
  // Any missing layer or wrong type yields no section rather than an error, and a command of only
  // whitespace is dropped after stripping.
  if (!testing.is_object() || !testing.contains("command") || !testing["command"].is_string())
    return "";
  const std::string command = py::strip(testing["command"].get<std::string>());
  return command.empty() ? "" : "Testing command: `" + command + "`";
}

Awaitable<std::string> codebase_folder_tree() {
  const auto files = get_project_state().project_files();
  std::vector<std::string> paths = files ? *files : std::vector<std::string>{};
  const std::vector<std::string> lines = co_await build_tree(std::move(paths), true, true);
  // An empty tree still yields "./", so the folder-structure section of a prompt is never blank.
  if (lines.empty()) co_return "./";
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += "\n";
    out += line;
  }
  co_return out;
}

std::string agents_section(const std::string& intro) {
  const auto text = utils::get_agents_file_contents(get_project_state().project_root);
  if (!text || text->empty()) return "";
  return intro + *text + "\n```\n";
}

Awaitable<Json> ask_stage(LlmPurpose purpose, ThinkingLevel thinking,
                          std::optional<LlmFamily> family, std::string prompt,
                          const support::RecordType& format, std::vector<std::string> tools,
                          std::optional<double> proxy_timeout) {
  ai::LlmParams params;
  // params stores the address of `format`, so the record type must stay alive until ask_llm below
  // has finished.
  params.response_format = &format;
  // An empty list leaves params.tools at its default, which is how restate_goal asks with no tools
  // offered.
  if (!tools.empty()) params.tools = std::move(tools);
  const auto models = ai::get_llm_roster(purpose, thinking, family);
  co_return co_await ai::ask_llm(models, std::move(prompt), params, proxy_timeout);
}

}  // namespace zemble::goal_stages
