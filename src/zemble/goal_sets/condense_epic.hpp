#pragma once
// An epic text too long to hand to every goal of a goal set, shortened by one summaries request.
#include <string>

#include "zemble/support/task.hpp"

namespace zemble {

// The summaries model's rewrite of `epic_text` in about env::MAX_EPIC_LENGTH characters, trimmed.
// Loop thread. Throws std::invalid_argument "The epic summarizer returned an empty or invalid
// summary." when the answer is not a non-blank text; failures of the LLM call layer pass unchanged.
Awaitable<std::string> condense_epic(std::string epic_text);

// The prompt condense_epic sends (exposed for tests).
std::string _build_prompt(const std::string& epic_text);

}  // namespace zemble
