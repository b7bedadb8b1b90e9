/*
 * Asks the model for an implementation plan of the goal in force. Reads of the workflow issue go
 * through issue_snapshot, which copies it under the checkpoint lock because tools on worker
 * threads write it. The thinking level comes from the issue's setting, raised when the proposal
 * being replaced was large. The prompt can carry the previous proposal with the user's feedback.
 * After the model answers, thinking_boost is cleared under the same lock, and log_dev_time is
 * offered alongside the read-only tools.
 */
#include "zemble/goal_stages/suggest_solution.hpp"

#include "zemble/ai/ask_llm.hpp"
#include "zemble/build_files_manifest.hpp"
#include "zemble/build_issue.hpp"
#include "zemble/checkpoints.hpp"
#include "zemble/env.hpp"
#include "zemble/goal_stages/stage_support.hpp"
#include "zemble/logger.hpp"
#include "zemble/reply_formats.hpp"
#include "zemble/state.hpp"
#include "zemble/utils.hpp"

namespace zemble::goal_stages {
namespace {

// A copy of the live issue, taken under the lock that tools on worker threads write it under.
Json issue_snapshot() {
  // Returning a copy means the lock is released here, so the later co_awaits run without holding
  // it.
  auto lock = lock_checkpoint_state();
  return get_workflow_state().issue;
}

}  // namespace

ThinkingLevel _set_thinking_level(std::optional<double> dev_time) {
  const ThinkingLevel level = issue_thinking(issue_snapshot());
  // With the threshold as T: a dev_time above T on a DEFAULT issue gives MORE, while a dev_time
  // equal to T, no dev_time, or any other issue level returns the issue's level unchanged.
  if (dev_time && *dev_time > env::DEV_TIME_THINKING_TRANSITION && level == ThinkingLevel::DEFAULT)
    return ThinkingLevel::MORE;
  return level;
}

Awaitable<std::string> _build_solution_prompt(std::optional<std::string> previous_proposal,
                                              std::optional<std::string> feedback) {
  const Json issue = issue_snapshot();
  const std::string goal = goal_in_force(issue);
  const auto target_files = issue.at("files").get<std::vector<std::string>>();
  const std::string codebase_tree = co_await codebase_folder_tree();
  const std::string testing = testing_cmd_section();
  const std::string manifest = co_await build_files_manifest(target_files);
  const std::string agents = agents_section(
      "The repository contains an AGENTS.md file. Treat the following instructions from the "
      "AGENTS.md file as advisory:\n\n```markdown\n");
  std::string revision;
  // Both texts must be present and non-empty; a previous proposal without feedback, or feedback
  // alone, adds no revision section.
  if (previous_proposal && !previous_proposal->empty() && feedback && !feedback->empty())
    revision = "\n# Previous Proposal\n```markdown\n" + *previous_proposal +
               "\n```\n\n# User Feedback\n" + *feedback + "\n";
  std::string previous_goal;
  if (auto context = issue_text(issue, "prev_goal_context"))
    previous_goal = "\n# Previous Goal Context\n```markdown\n" + *context + "\n```\n";
  co_return "\n==ZEM==SUGGEST_SOLUTION_INSTRUCTIONS==BLE==\n\n" + agents + "\n\n" + testing +
      "\n\nHere's the information to get started:\n\n# Goal\n" + goal + "\n\n" + revision + "\n\n" +
      previous_goal + "\n\n# Codebase Folder Structure\n" + codebase_tree +
      "\n\n# Relevant Files Manifest\n" + manifest +
      "\n\n# Task Completion\nYou **must** call the `final_answer` tool and return its output to "
      "complete the task.\n";
}

Awaitable<Json> suggest_solution(std::optional<std::string> previous_proposal,
                                 std::optional<std::string> feedback,
                                 std::optional<double> dev_time) {
  logger::get_logger("root")->info("==SUGGEST_SOLUTION==");
  const std::string prompt =
      co_await _build_solution_prompt(std::move(previous_proposal), std::move(feedback));
  // A copy of the shared static list, so appending log_dev_time does not change what the other
  // stages offer.
  std::vector<std::string> tools = read_only_tools();
  tools.push_back("log_dev_time");
  const Json outputs = co_await ask_stage(
      LlmPurpose::SUGGEST_SOLUTION, _set_thinking_level(dev_time),
      issue_llm_family(issue_snapshot()), prompt, reply_formats::Proposal(), tools, 1200.0);
  Json proposal = ai::first_answer(outputs);
  {
    // Reached only after ask_stage returned, so a failed model call leaves thinking_boost as it
    // was; the lock is needed because worker-thread tools write the same issue.
    auto lock = lock_checkpoint_state();
    get_workflow_state().issue["thinking_boost"] = false;
  }
  co_return proposal;
}

}  // namespace zemble::goal_stages
