/*
 * Wraps the running goal's state for the execution stages: each reader returns an empty record,
 * text or list instead of throwing when a value is missing or of the wrong kind. It also builds
 * the folder-tree text, reads the model's plain answer, classifies run records and reads the
 * project's AGENTS.md.
 */
#include "zemble/execution/stage_support.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "zemble/ai/ask_llm.hpp"
#include "zemble/codebase.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::execution {

namespace fs = std::filesystem;

Json current_issue() {
  const Json& issue = get_workflow_state().issue;
  // The issue is copied into the return value, so callers can edit it freely; a null or other
  // non-record becomes {}.
  return issue.is_object() ? issue : Json::object();
}

Json config_section(const char* key) {
  const std::optional<Json>& config = get_project_state().project_config;
  if (!config || !config->is_object()) return Json::object();
  auto it = config->find(key);
  return it != config->end() && it->is_object() ? *it : Json::object();
}

std::string text_at(const Json& record, const char* key) {
  if (!record.is_object()) return "";
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : "";
}

std::vector<std::string> texts_at(const Json& record, const char* key) {
  std::vector<std::string> out;
  if (!record.is_object()) return out;
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

Awaitable<std::string> folder_tree_text() {
  const auto files = get_project_state().project_files();
  const auto lines = co_await build_tree(*files, /*folders_only=*/true, /*include_summaries=*/true);
  std::string out;
  // The newline goes only between lines, so ["a","b","c"] gives "a\nb\nc" with no trailing
  // newline.
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  co_return out;
}

std::optional<std::string> plain_answer(const Json& outputs) {
  const Json& first = ai::first_answer(outputs);
  if (!first.is_string()) return std::nullopt;
  return first.get<std::string>();
}

bool run_failed_to_start(const Json& result) {
  // A missing "error" defaults to null before the truthiness test.
  return result.is_object() && py::truthy(result.value("error", Json(nullptr)));
}

bool run_passed(const Json& result) {
  if (!result.is_object() || run_failed_to_start(result)) return false;
  auto it = result.find("returncode");
  // Only an integer returncode of exactly 0 passes; a missing, floating or textual code fails.
  return it != result.end() && it->is_number_integer() && it->get<long long>() == 0;
}

std::optional<std::string> get_agents_file_contents(const std::string& project_root) {
  std::error_code ec;
  // Resolving the root first means a missing root gives nullopt and a linked root is followed
  // before AGENTS.md is looked up.
  const fs::path root = fs::canonical(project_root, ec);
  if (ec) return std::nullopt;
  const fs::path path = root / "AGENTS.md";
  // A link could point anywhere; only the project's own file counts.
  if (fs::is_symlink(fs::symlink_status(path, ec)) || !fs::is_regular_file(path, ec))
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // An empty file counts as having no instructions.
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace zemble::execution
