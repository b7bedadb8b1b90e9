/*
 * Builds one prompt for splitting the accepted proposal into subtasks and asks the model for a
 * TaskSequence reply. _build_subtasks_prompt reads the live workflow issue (goal in force,
 * proposal text, target files) and the project state (folder tree, testing command, files
 * manifest, agents file). plan_subtasks calls it once, then makes a single ask_stage request at
 * thinking level MORE with the read-only tools and a 1200-second proxy timeout. It returns the
 * first answer's `tasks` list.
 */
#include "zemble/goal_stages/plan_subtasks.hpp"

#include <stdexcept>

#include "zemble/ai/ask_llm.hpp"
#include "zemble/build_files_manifest.hpp"
#include "zemble/build_issue.hpp"
#include "zemble/goal_stages/stage_support.hpp"
#include "zemble/logger.hpp"
#include "zemble/reply_formats.hpp"
#include "zemble/state.hpp"
#include "zemble/utils.hpp"

namespace zemble::goal_stages {

Awaitable<std::string> _build_subtasks_prompt() {
  const Json issue = get_workflow_state().issue;
  const std::string goal = goal_in_force(issue);
  std::string plan;
  if (auto it = issue.find("proposal"); it != issue.end() && it->is_object())
    plan = issue_text(*it, "text").value_or("");
  // issue_text yields nullopt for a missing or falsy text, and a proposal that is not an object is
  // skipped, so the Plan section falls back to this fixed line and is never empty.
  if (plan.empty()) plan = "No proposal available";
  // at() throws when the issue has no "files", and get throws when it is not a list of strings;
  // both happen before any model request.
  const auto target_files = issue.at("files").get<std::vector<std::string>>();
  const std::string tree = co_await codebase_folder_tree();
  const std::string testing = testing_cmd_section();
  const std::string manifest = co_await build_files_manifest(target_files);
  const std::string agents = agents_section(
      "# AGENTS.md\nThe repository contains an AGENTS.md file. Treat the following instructions "
      "from the AGENTS.md file as advisory:\n\n```markdown\n");
  co_return "\n==ZEM==PLAN_SUBTASKS==BLE==\n\n" + agents + "\n\n" + testing + "\n\n# Goal\n" +
      goal + "\n\n# Plan\n```markdown\n" + plan + "\n```\n\n# Codebase Folder Structure\n" + tree +
      "\n\n# Relevant Files Manifest\n" + manifest +
      "\n\n# Task Completion\nYou **must** call the `final_answer` tool and return its output to\n"
      "complete the task.\n";
}

Awaitable<Json> plan_subtasks() {
  logger::get_logger("root")->info("==PLAN_SUBTASKS==");
  const std::string prompt = co_await _build_subtasks_prompt();
  const Json outputs = co_await ask_stage(LlmPurpose::PLAN_SUBTASKS, ThinkingLevel::MORE,
                                          issue_llm_family(get_workflow_state().issue), prompt,
                                          reply_formats::TaskSequence(), read_only_tools(), 1200.0);
  const Json& answer = ai::first_answer(outputs);
  // A reply that is not an object or has no `tasks` means no subtasks rather than an error; a
  // present `tasks` that is not a list throws below.
  if (!answer.is_object() || !answer.contains("tasks")) co_return Json::array();
  if (!answer.at("tasks").is_array()) throw std::runtime_error("Invalid 'tasks' in AI response");
  co_return answer.at("tasks");
}

}  // namespace zemble::goal_stages
