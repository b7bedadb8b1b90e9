/*
 * Produces the commit headline for the current workflow issue's goal in two guarded steps. The
 * first reads the issue, strips its directives and builds the prompt, returning the original goal
 * on any error. The second asks the model, falling back to the processed goal when the answer is
 * falsy or blank and to the original goal on errors. Cancelled is rethrown from both steps.
 */
#include "zemble/goal_stages/goal_headline.hpp"

#include <nlohmann/json.hpp>

#include "zemble/ai/ask_llm.hpp"
#include "zemble/build_issue.hpp"
#include "zemble/env.hpp"
#include "zemble/goal_stages/stage_support.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/support/regex.hpp"

namespace zemble::goal_stages {

std::string _strip_all_directives(const std::string& text) {
  std::string out = text;
  // Every pattern is compiled again on each call and applied in the order the directive table
  // lists them.
  for (const auto& [name, pattern] : env::GOAL_DIRECTIVE_REGEX.items())
    out = support::Regex(pattern.get<std::string>(), true).replace_all(out);
  return py::strip(out);
}

std::string build_one_line_goal_prompt(const std::string& processed_goal) {
  return "\nYou are an AI assistant tasked with generating very concise, single-line summaries\nof "
         "user goals for commit messages. The summary should capture the essence of the goal\nin a "
         "human-readable format, suitable for the first line of a commit message.\n\nConstraints:"
         "\n\n  - The summary should be 80 characters or less.\n\n  - The summary should be a "
         "continuous single line.\n\nHere is the goal to summarize:\n\n```\n" +
         processed_goal + "\n```\n\nPlease provide only the single-line summary, nothing else.\n";
}

Awaitable<std::string> goal_headline() {
  auto log = logger::get_logger("root");
  log->info("==GOAL_HEADLINE==");
  std::string original;
  std::string processed;
  std::string prompt;
  Json issue;
  try {
    issue = get_workflow_state().issue;
    // A missing "goal" throws here, so the catch below returns the still-empty original.
    original = text_form(issue.at("goal"));
    processed = _strip_all_directives(goal_in_force(issue));
    // A goal that held nothing but directives would give an empty prompt, so the original text is
    // used instead.
    if (processed.empty()) {
      log->warn("Processed goal is empty. Using original goal.");
      co_return original;
    }
    prompt = build_one_line_goal_prompt(processed);
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    log->error("Error building prompt for one-line goal summary: {}", e.what());
    co_return original;
  }

  // The roster and the answer need the issue read above, so they sit in a separate try whose
  // errors give the original goal.
  std::exception_ptr failure;
  std::string result;
  try {
    const auto models = ai::get_llm_roster(LlmPurpose::ONE_LINE_GOAL, ThinkingLevel::DEFAULT,
                                           issue_llm_family(issue));
    const Json outputs = co_await ai::ask_llm(models, prompt, std::nullopt);
    // A missing or falsy first answer (null, empty text) gives the processed goal rather than the
    // original.
    if (!outputs.empty() && py::truthy(outputs[0])) {
      log->info("Generated one-line goal: {}", text_form(outputs[0]));
      // This throw is caught just below, so a non-text answer ends with the original goal.
      if (!outputs[0].is_string()) throw std::runtime_error("the answer is not text");
      result = py::strip(outputs[0].get<std::string>());
      if (result.empty()) {
        log->warn(
            "LLM returned an empty or invalid summary after optimization. Using processed goal.");
        result = processed;
      }
    } else {
      log->warn("LLM did not return a valid summary. Using processed goal.");
      result = processed;
    }
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    log->error("Error calling LLM for one-line goal summary: {}", e.what());
    result = original;
  }
  co_return result;
}

}  // namespace zemble::goal_stages
