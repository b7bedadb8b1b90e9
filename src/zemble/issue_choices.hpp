#pragma once
// The one reading of a goal's thinking level and model family. The issue record keeps them as
// member names ("MAX", "GEMINI"); callers may hold the value text ("max"). Pure; any thread.
#include <nlohmann/json.hpp>
#include <optional>

#include "zemble/enums.hpp"

namespace zemble {

// The level `raw` names: a text whose upper-case form is a member name ("more", "More", "MORE"),
// untrimmed; null, any other text and any other value give ThinkingLevel::DEFAULT.
ThinkingLevel normalize_issue_thinking(const nlohmann::ordered_json& raw);

// The issue's "thinking" normalised; DEFAULT for a missing key or an issue that is no record.
ThinkingLevel issue_thinking(const nlohmann::ordered_json& issue);

// The issue's "llm_family": a member name or value text in any letter case; nullopt for a missing
// key, null or a text naming no family.
std::optional<LlmFamily> issue_llm_family(const nlohmann::ordered_json& issue);

}  // namespace zemble
