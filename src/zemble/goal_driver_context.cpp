// The goal-context file: what this goal did, for the goal that continues it.
#include <filesystem>

#include "zemble/env.hpp"
#include "zemble/goal_driver_impl.hpp"
#include "zemble/support/atomic_file.hpp"

namespace zemble::goal_driver {
namespace {

namespace fs = std::filesystem;

// Gives "" when the key is missing or holds a non-string. A string that is present is returned
// even if it is empty.
std::string non_empty_text(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

// clarified_goal wins unless it is missing, not a string or empty; then the plain goal is used.
std::string _get_goal_text(const Json& issue) {
  std::string text = non_empty_text(issue, "clarified_goal");
  return text.empty() ? non_empty_text(issue, "goal") : text;
}

std::string _get_proposal_text(const Json& issue) {
  auto it = issue.find("proposal");
  // The proposal must be a non-empty object for its text to be read.
  if (it == issue.end() || !it->is_object() || it->empty()) return "";
  return non_empty_text(*it, "text");
}

std::string _load_prior_goal_context(const Json& issue) {
  const std::string prev = non_empty_text(issue, "prev_goal_context");
  if (prev.empty()) return "";
  return "```markdown\n" + prev + "\n```";
}

std::string _build_section(const std::string& title, const std::string& body) {
  // Every section keeps its heading; an empty body becomes "(Not provided)".
  return "## " + title + "\n\n" + (body.empty() ? std::string("(Not provided)") : body);
}

// Builds four sections in a fixed order, separated by blank lines. The deltas section brings its
// own "## Code changes" heading. A non-object issue throws.
std::string _compose_goal_context(const Json& issue) {
  if (!issue.is_object()) throw std::invalid_argument("the issue is not a record");
  return _build_section("Goal", _get_goal_text(issue)) + "\n\n" +
         _build_section("Implementation Plan", _get_proposal_text(issue)) + "\n\n" +
         _format_deltas_section(detail::list_or_empty(issue, "deltas")) + "\n\n" +
         _build_section("Previous Goal Context", _load_prior_goal_context(issue));
}

void _write_context_file(const std::string& content) {
  const fs::path root = get_project_state().project_root;
  const fs::path path = root / env::PREV_GOAL_CONTEXT_FILE;
  // Never write through a link: a folder link could lead out of the project.
  for (fs::path p = path.parent_path(); p != root && p.has_relative_path(); p = p.parent_path()) {
    if (fs::is_symlink(fs::symlink_status(p)))
      throw std::runtime_error("refusing to write through the link " + p.string());
  }
  // Folders are created only after the link check passes.
  fs::create_directories(path.parent_path());
  write_file_atomic(path, content, std::nullopt, AtLink::replace);
}

// Any standard exception from composing or writing is logged and not rethrown. The success message
// appears only after the write.
void save_context(const Json& issue) {
  try {
    _write_context_file(_compose_goal_context(issue));
    utils::cout(std::string("\nSaved goal context to ") + env::PREV_GOAL_CONTEXT_FILE, "blue");
  } catch (const std::exception& e) {
    detail::log()->error("Error saving goal context to {}: {}", env::PREV_GOAL_CONTEXT_FILE, e.what());
  }
}

}  // namespace zemble::goal_driver
