/*
 * Builds a prompt that asks for the epic in about env::MAX_EPIC_LENGTH characters and sends it to
 * the summaries model roster. It returns the first answer, stripped. A non-string or blank answer
 * raises std::invalid_argument.
 */
#include "zemble/goal_sets/condense_epic.hpp"

#include <stdexcept>

#include "zemble/ai/ask_llm.hpp"
#include "zemble/ai/llm.hpp"
#include "zemble/env.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble {

std::string _build_prompt(const std::string& epic_text) {
  // The limit is only a target ("about", "or less if feasible"), so the summary can still be
  // longer; _select_epic_text uses it without checking the length again.
  return "Summarize the epic below in about " + std::to_string(env::MAX_EPIC_LENGTH) +
         " characters\nor less if feasible. Preserve its overall intent and the constraints.\n\n"
         "# Epic\n```\n" +
         epic_text + "\n```\n";
}

Awaitable<std::string> condense_epic(std::string epic_text) {
  std::string prompt = _build_prompt(epic_text);
  std::vector<LlmModel> models = ai::get_llm_roster(LlmPurpose::SUMMARIES);
  const nlohmann::ordered_json outputs = co_await ai::ask_llm(std::move(models), std::move(prompt));
  const auto& summary = ai::first_answer(outputs);
  if (summary.is_string()) {
    std::string text = py::strip(summary.get<std::string>());
    if (!text.empty()) co_return text;
  }
  throw std::invalid_argument("The epic summarizer returned an empty or invalid summary.");
}

}  // namespace zemble
