/*
 * Asks the model to rewrite the goal or epic as one self-contained text using the clarification
 * answers. The prompt holds the issue's goal and its printed clarification history, and the
 * request runs at DEFAULT thinking with no tools. The reply's clarified_goal comes back with its
 * directives made inert. When the reply lacks that key, the issue's own goal is returned instead.
 */
#include "zemble/goal_stages/restate_goal.hpp"

#include "zemble/ai/ask_llm.hpp"
#include "zemble/build_issue.hpp"
#include "zemble/directives.hpp"
#include "zemble/goal_stages/stage_support.hpp"
#include "zemble/logger.hpp"
#include "zemble/reply_formats.hpp"
#include "zemble/utils.hpp"

namespace zemble::goal_stages {

std::string _build_restate_goal_prompt(const Json& issue) {
  const std::string goal = text_form(issue.at("goal"));
  const std::string clarification =
      utils::print_clarification(issue.value("clarification", Json::array()));
  return "\n==ZEM==RESTATE_GOAL==BLE==\n\n## Inputs\n\n### Original Goal/Epic\n```\n" + goal +
         "\n```\n\n### Clarifications\n```\n" + clarification +
         "\n```\n\n## Notes\nEnsure the goal/epic is self-contained and that delegated decisions "
         "are documented\n**only when they exist**.\n\n## Task Completion\nTo complete your task, "
         "you *must* call the `final_answer` tool and return\nits output as your final answer.\n";
}

Awaitable<std::string> restate_goal(Json issue) {
  auto log = logger::get_logger("root");
  log->info("==RESTATE_GOAL==");
  const std::string prompt = _build_restate_goal_prompt(issue);
  log->debug("{}", prompt);
  const Json outputs =
      co_await ask_stage(LlmPurpose::RESTATE_GOAL, ThinkingLevel::DEFAULT, issue_llm_family(issue),
                         prompt, reply_formats::ClarifiedGoal(), {});
  const Json& answer = ai::first_answer(outputs);
  const std::string goal = text_form(issue.at("goal"));
  // The fallback is the user's own goal, returned as written; only model-written text passes
  // through neutralise_directives.
  if (!answer.is_object() || !answer.contains("clarified_goal")) co_return goal;
  co_return neutralise_directives(text_form(answer.at("clarified_goal")), "restated goal");
}

}  // namespace zemble::goal_stages
