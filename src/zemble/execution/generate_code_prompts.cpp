// The two prompts of the code-writing stage. Piece order and the fixed headings matter to the
// model's instructions behind the placeholder line; keep them as they are.
#include <set>

#include "zemble/build_files_manifest.hpp"
#include "zemble/build_issue.hpp"
#include "zemble/execution/generate_code.hpp"
#include "zemble/execution/stage_support.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::execution::code {

namespace {

// The input list follows the order in which _build_prompt_for_goal assembles its sections, but it
// leaves out the AGENTS.md and deletion sections that the assembly also adds. The placeholder line
// must stay byte for byte as written.
constexpr const char* kGoalIntro =
    "# Task\n"
    "You are a coding assistant. Your task is to make changes to a codebase to achieve a\n"
    "specified goal.\n"
    "\n"
    "You will be given the following inputs, in this order:\n"
    "\n"
    "  - Goal: The user's goal.\n"
    "\n"
    "  - Plan: The agreed implementation plan of the changes needed to achieve the goal.\n"
    "\n"
    "  - Codebase Folder Structure: A hierarchical overview of the folder structure of the\n"
    "    codebase.\n"
    "\n"
    "  - Relevant Files Manifest: The project files relevant to the changes that achieve the\n"
    "    goal.\n"
    "\n"
    "  - Epic (Optional): The epic's context, given when the goal is part of a larger epic.\n"
    "\n"
    "==ZEM==GENERATE_CODE_INSTRUCTIONS==BLE==\n"
    "\n";

// The subtask intro lists no Epic, and _build_prompt_for_subtask never adds an epic section.
constexpr const char* kSubtaskIntro =
    "# Task\n"
    "You are a coding assistant. Your task is to implement the changes required by one specific\n"
    "subtask of a larger implementation plan.\n"
    "\n"
    "You will be given the following inputs, in this order:\n"
    "\n"
    "  - Subtask Instructions: Precise instructions, which must be followed exactly to complete\n"
    "    the subtask.\n"
    "\n"
    "  - Goal: The user's goal to which the subtask contributes, given for context.\n"
    "\n"
    "  - Plan: The full implementation plan, which this subtask implements in part, given for\n"
    "    context.\n"
    "\n"
    "  - Codebase Folder Structure: A hierarchical overview of the folder structure of the\n"
    "    codebase.\n"
    "\n"
    "  - Relevant Files Manifest: The project files relevant to the changes.\n"
    "\n"
    "Use the goal text for context, but treat the subtask's requirements and acceptance criteria\n"
    "as the boundaries of the work. **Do not** implement broader goal work that this subtask does\n"
    "not need: other parts of the goal are covered by separate subtasks.\n"
    "\n"
    "==ZEM==GENERATE_CODE_INSTRUCTIONS==BLE==\n"
    "\n";

// This starts with two newlines. In the goal prompt it follows "\n\n" + epic, so an empty epic
// leaves four newlines between the manifest and this heading.
constexpr const char* kClosing =
    "\n\n# Task Completion\nYou **must** call the `final_answer` tool and return its output to\n"
    "complete the task.\n";
// This is appended after kClosing, so the mandate reminder is the last text of a subtask prompt
// and comes after the final_answer instruction.
constexpr const char* kSubtaskClosing =
    "\nRemember, **do not** exceed the mandate of this subtask, **only** do as\nthe subtask's "
    "requirements and acceptance criteria dictate.\n";

// A value piece as text: texts unchanged, anything else in its JSON form.
std::string as_text(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// A missing proposal, or one py::truthy rejects, becomes an empty object. plan_text then gives "No
// proposal available", and list_at gives [].
Json proposal_record(const Json& issue) {
  auto it = issue.find("proposal");
  if (it == issue.end() || !py::truthy(*it)) return Json::object();
  return *it;
}

// The fallback covers both a non-object proposal and one without "text". A "text" that is present
// but not a string goes in dumped, so null appears as "null".
std::string plan_text(const Json& proposal) {
  if (!proposal.is_object() || !proposal.contains("text")) return "No proposal available";
  return as_text(proposal["text"]);
}

// Each entry gets a "- " bullet, joined by newlines; for example ["a.py","b.py"] gives "- a.py\n-
// b.py". A non-array or an empty array gives "", which both callers print as "(None)".
std::string deletion_section(const Json& list) {
  std::string out;
  if (!list.is_array()) return out;
  for (const auto& entry : list) out += (out.empty() ? "- " : "\n- ") + as_text(entry);
  return out;
}

// A non-object record, a missing key or a non-array value all give an empty array, so callers can
// iterate without checks.
Json list_at(const Json& record, const char* key) {
  if (!record.is_object()) return Json::array();
  auto it = record.find(key);
  return it != record.end() && it->is_array() ? *it : Json::array();
}

// Gives "" when get_agents_file_contents returns no value; otherwise the file text is wrapped in a
// markdown fence under its own heading.
std::string agents_section() {
  const auto text = get_agents_file_contents(get_project_state().project_root.string());
  if (!text) return "";
  return "# AGENTS.md\nThe repository contains an AGENTS.md file. Treat the following "
         "instructions from the AGENTS.md file as advisory:\n\n```markdown\n" +
         *text + "\n```\n";
}

// Non-string entries become their JSON dumps rather than failing.
std::vector<std::string> path_list(const Json& list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(as_text(v));
  return out;
}

}  // namespace

// The text goes into the fence unstripped; only the blank test uses py::strip.
std::string _build_epic_context_section(const Json& issue) {
  auto it = issue.is_object() ? issue.find("epic_text") : issue.end();
  if (!issue.is_object() || it == issue.end() || !it->is_string()) return "";
  const std::string epic = it->get<std::string>();
  if (py::strip(epic).empty()) return "";
  return "\n\n# Epic\n```\n" + epic +
         "\n```\n\nUse the epic text for context, but treat this goal's requirements and "
         "acceptance criteria as the boundaries of the work. **Do not** implement broader epic "
         "work that this goal does not need: other parts of the epic will be covered by separate "
         "goals.\n\n";
}

Awaitable<std::string> _build_prompt_for_goal() {
  const Json issue = current_issue();
  (void)issue.at("goal");  // required even when a clarified goal is in force
  const std::string goal = goal_in_force(issue);
  // at() throws for an issue without "files", before any await, so a whole-goal prompt is never
  // built without a manifest list.
  const std::vector<std::string> files = path_list(issue.at("files"));
  const std::string tree = co_await folder_tree_text();
  const std::string manifest = co_await build_files_manifest(files);
  const std::string agents = agents_section();
  const Json proposal = proposal_record(issue);
  const std::string plan = plan_text(proposal);
  // In goal mode the deletion list comes from the proposal's remove_files, not from any subtask
  // record.
  const std::string deletions = deletion_section(list_at(proposal, "remove_files"));
  const std::string epic = _build_epic_context_section(issue);
  co_return std::string(kGoalIntro) + agents + "\n\n# Goal\n" + goal + "\n\n# Plan\n```markdown\n" +
      plan + "\n```\n\n# Files Authorized for Deletion\n" + (deletions.empty() ? "(None)" : deletions) +
      "\n\n# Codebase Folder Structure\n" + tree + "\n\n# Relevant Files Manifest\n" + manifest +
      "\n\n" + epic + kClosing;
}

Awaitable<std::string> _build_prompt_for_subtask(Json subtask) {
  const Json issue = current_issue();
  (void)issue.at("goal");  // required even when a clarified goal is in force
  const std::string goal = goal_in_force(issue);
  const std::string plan = plan_text(proposal_record(issue));
  // Here the list is the subtask record's own remove_files, as given.
  const std::string deletions = deletion_section(list_at(subtask, "remove_files"));
  // at() throws when the subtask has no "instructions"; a non-string value is inserted as its JSON
  // dump.
  const std::string instructions = as_text(subtask.at("instructions"));
  const std::string tree = co_await folder_tree_text();
  std::vector<std::string> paths;
  std::set<std::string> seen;
  // This is an order-preserving de-duplication over modify, then context, then remove files. For
  // example, modify [a,b], context [b,c] and remove [a] give [a,b,c].
  for (const char* key : {"modify_files", "context_files", "remove_files"})
    for (const auto& p : path_list(list_at(subtask, key)))
      if (seen.insert(p).second) paths.push_back(p);
  const std::string manifest = co_await build_files_manifest(paths);
  const std::string agents = agents_section();
  co_return std::string(kSubtaskIntro) + agents + "\n\n# Subtask Instructions\n" + instructions +
      "\n\n# Goal\n" + goal + "\n\n# Plan\n```markdown\n" + plan +
      "\n```\n\n# Files Authorized for Deletion in This Subtask\n" +
      (deletions.empty() ? "(None)" : deletions) + "\n\n# Codebase File Structure\n" + tree +
      "\n\n# Relevant Files Manifest\n" + manifest + kClosing + kSubtaskClosing;
}

}  // namespace zemble::execution::code
