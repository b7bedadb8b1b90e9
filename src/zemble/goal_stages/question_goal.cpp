/*
 * Asks the model which clarifying questions a goal or an epic needs before planning. question_goal
 * picks one of two prompt builders; both share the numbered clarification history and the files
 * manifest, and only the goal prompt adds the previous-goal context. The prompt is sent at DEFAULT
 * thinking with the read-only tools. The reply's `questions` texts become {"question": ...}
 * records, and a fixed catch-all question is appended when the model asked anything.
 */
#include "zemble/goal_stages/question_goal.hpp"

#include "zemble/ai/ask_llm.hpp"
#include "zemble/build_files_manifest.hpp"
#include "zemble/build_issue.hpp"
#include "zemble/env.hpp"
#include "zemble/goal_stages/stage_support.hpp"
#include "zemble/logger.hpp"
#include "zemble/reply_formats.hpp"

namespace zemble::goal_stages {
namespace {

// Shared closing of both prompts; asking the model for an empty array when it has no questions
// lets reply_texts return an empty list instead of throwing.
constexpr const char* kTaskCompletion =
    "\n\n# Task Completion\nYou **must** call the `final_answer` tool and return its output to "
    "complete the task.\nIf no questions are to be asked, invoke `final_answer` with an empty "
    "array.\n";

std::string history_section(const Json& issue) {
  const auto it = issue.find("clarification");
  // No section at all for a missing, non-list or empty history; an entry lacking "question" or
  // "answer" throws from at() before any request.
  if (it == issue.end() || !it->is_array() || it->empty()) return "";
  std::string out = "# Clarification History\n\n";
  int i = 0;
  for (const auto& entry : *it) {
    // Numbering starts at 1 and pairs each question with its answer: two entries give "Q1:
    // ...\nA1: ...\n\nQ2: ...\nA2: ...\n\n"; non-text values appear as JSON through text_form.
    const std::string n = std::to_string(++i);
    out += "Q" + n + ": " + text_form(entry.at("question")) + "\nA" + n + ": " +
           text_form(entry.at("answer")) + "\n\n";
  }
  return out;
}

Awaitable<std::string> manifest_of(const Json& issue) {
  co_return co_await build_files_manifest(issue.at("files").get<std::vector<std::string>>());
}

}  // namespace

Awaitable<std::string> _build_question_goal_prompt(const Json& issue) {
  const std::string goal = text_form(issue.at("goal"));
  const std::string manifest = co_await manifest_of(issue);
  const std::string history = history_section(issue);
  std::string previous;
  // The section appears only when prev_goal_context is present and truthy; otherwise previous
  // stays empty and only blank lines remain between the sections.
  if (auto context = issue_text(issue, "prev_goal_context"))
    previous = "\n# Previous Goal Context\n```markdown\n" + *context + "\n```\n";
  co_return "\n==ZEM==QUESTION_GOAL_INSTRUCTIONS==BLE==\n\nHere's the context:\n\n# Goal\n" + goal +
      "\n\n" + history + "\n\n" + previous + "\n\n# Relevant Files Manifest\n" + manifest +
      kTaskCompletion;
}

Awaitable<std::string> _build_clarify_epic_prompt(const Json& issue) {
  const std::string goal = text_form(issue.at("goal"));
  const std::string manifest = co_await manifest_of(issue);
  const std::string history = history_section(issue);
  // Unlike the goal prompt, the epic prompt carries no previous-goal context, only the epic, its
  // history and the manifest.
  co_return "\n==ZEM==CLARIFY_EPIC_INSTRUCTIONS==BLE==\n\nHere's the context:\n\n# Epic\n" + goal +
      "\n\n" + history + "\n\n# Relevant Files Manifest\n" + manifest + kTaskCompletion;
}

Awaitable<Json> question_goal(Json issue, bool epic) {
  auto log = logger::get_logger("root");
  log->info("==QUESTION_GOAL==");
  // Not a conditional expression: g++ 12 mishandles co_await inside one.
  std::string prompt;
  if (epic)
    prompt = co_await _build_clarify_epic_prompt(issue);
  else
    prompt = co_await _build_question_goal_prompt(issue);
  log->debug("{}", prompt);
  const Json outputs =
      co_await ask_stage(LlmPurpose::QUESTION_GOAL, ThinkingLevel::DEFAULT, issue_llm_family(issue),
                         prompt, reply_formats::Questions(), read_only_tools());
  std::vector<std::string> questions = reply_texts(ai::first_answer(outputs), "questions");
  // The catch-all goes last and only after a non-empty list, so "no questions" stays an empty
  // result the caller can test.
  if (!questions.empty()) questions.push_back(env::CATCH_ALL_QUESTION);
  Json out = Json::array();
  for (auto& q : questions) out.push_back({{"question", std::move(q)}});
  co_return out;
}

}  // namespace zemble::goal_stages
