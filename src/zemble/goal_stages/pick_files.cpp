/*
 * Asks the model which project files the goal needs and returns its choice, cleaned.
 * _build_pick_files_prompt assembles the goal, clarification, proposal and previous-goal context
 * from the issue, then awaits a codebase outline of the project files restricted by the issue's
 * target files and its focus and ignore lists. pick_files sends that prompt with read-only tools
 * and a Selections reply format. It reads the answer's "files", drops repeated paths and passes
 * the rest through filter_selections.
 */
#include "zemble/goal_stages/pick_files.hpp"

#include <algorithm>
#include <stdexcept>

#include "zemble/ai/ask_llm.hpp"
#include "zemble/build_issue.hpp"
#include "zemble/codebase.hpp"
#include "zemble/codebase_outline.hpp"
#include "zemble/goal_stages/stage_support.hpp"
#include "zemble/logger.hpp"
#include "zemble/reply_formats.hpp"
#include "zemble/state.hpp"
#include "zemble/utils.hpp"

namespace zemble::goal_stages {

Awaitable<std::string> _build_pick_files_prompt(const Json& issue) {
  std::string goal;
  // The clarified goal takes precedence over the original one; with neither the goal section is
  // left empty.
  if (auto clarified = issue_text(issue, "clarified_goal"))
    goal = *clarified;
  else if (auto original = issue_text(issue, "goal"))
    goal = *original;
  std::string clarification;
  // The clarification section appears only for a non-empty array.
  if (auto it = issue.find("clarification"); it != issue.end() && it->is_array() && !it->empty())
    clarification = "# Clarification\n" + utils::print_clarification(*it);
  std::string proposal;
  // The proposal section needs an object holding a text under "text"; anything else leaves it out.
  if (auto it = issue.find("proposal"); it != issue.end() && it->is_object())
    if (auto text = issue_text(*it, "text")) proposal = "# Proposal\n" + *text;
  std::string previous;
  if (auto context = issue_text(issue, "prev_goal_context"))
    previous = "\n# Previous Goal Context\n```markdown\n" + *context + "\n```\n";
  // Arguments built first: g++ 12 mishandles temporaries of a conditional inside co_await.
  const Json& lists = issue.at("user_lists");
  const auto files = get_project_state().project_files();
  std::vector<std::string> file_list;
  // With no known project files the outline is built from an empty list.
  if (files) file_list = *files;
  auto targets = issue.at("files").get<std::vector<std::string>>();
  auto focus = lists.at("focus").get<std::vector<std::string>>();
  auto ignore = lists.at("ignore").get<std::vector<std::string>>();
  const std::string outline = co_await codebase_outline(std::move(file_list), std::move(targets),
                                                        std::move(focus), std::move(ignore));
  // Sections left empty still keep their separators, so blank lines can pile up in the prompt.
  co_return "\n==ZEM==PICK_FILE_INSTRUCTIONS==BLE==\n\nHere is the information to get started:\n\n"
            "# Goal\n" +
      goal + "\n\n" + clarification + "\n\n" + proposal + "\n\n" + previous + "\n\n" + outline +
      "\n\n# Task Completion\nYou **must** call the `final_answer` tool and return its output to "
      "complete the task.\n";
}

Awaitable<std::vector<std::string>> pick_files(Json issue) {
  auto log = logger::get_logger("root");
  log->info("==PICK_FILES==");
  std::vector<std::string> tools(read_only_tools().begin(), read_only_tools().begin() + 4);
  const std::string prompt = co_await _build_pick_files_prompt(issue);
  log->debug("Calling AI to select relevant files.");
  const Json outputs =
      co_await ask_stage(LlmPurpose::PICK_FILES, ThinkingLevel::DEFAULT, issue_llm_family(issue),
                         prompt, reply_formats::Selections(), std::move(tools));
  log->debug("AI call complete for pick_files.");
  // No answer at all is not an error here: the stage returns nothing to edit.
  if (outputs.empty()) {
    log->warn("No response from AI; returning empty selection.");
    co_return std::vector<std::string>{};
  }
  std::vector<std::string> picked;
  try {
    // A parse failure of "files" is logged and raised again as invalid_argument, with the message
    // the header gives.
    picked = reply_texts(outputs[0], "files");
  } catch (const std::runtime_error&) {
    log->error("Unexpected format for 'files' in AI response; expected list.");
    throw std::invalid_argument("Invalid 'files' in AI response");
  }
  std::vector<std::string> unique;
  // Keeps the first occurrence of each path in the model's order; the check scans the kept list,
  // so the cost grows with the square of the count.
  for (auto& path : picked)
    if (std::find(unique.begin(), unique.end(), path) == unique.end())
      unique.push_back(std::move(path));
  std::vector<std::string> selection = filter_selections(unique);
  log->info("pick_files returning {} files.", selection.size());
  co_return selection;
}

}  // namespace zemble::goal_stages
