#pragma once
// The issue record: the one string-keyed record that carries a goal run. build_issue creates its
// first twenty keys from the goal text; the goal driver, the stages and the tools add the rest.
// `thinking` and `llm_family` are held as member names ("MAX", "GEMINI"; llm_family may be null)
// and `modified_files` as a list used as a set.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "zemble/enums.hpp"

namespace zemble {

// A new issue record for `user_input`, keys in this order: goal, files, focus, ignore,
// modified_files, deltas, full_auto, clarify, no_clarify, commit, no_commit, yolo, thinking,
// llm_family, directives, test, no_test, build, no_build, user_lists {focus, ignore}. The focus
// lists hold "**" when the text gives no #focus value; user_lists holds copies, separate from the
// top-level lists. Prints the warnings of parse_user_input. Loop thread.
nlohmann::ordered_json build_issue(const std::string& user_input);

// The issue's thinking level through normalize_issue_thinking; DEFAULT when absent or unknown.
ThinkingLevel issue_thinking(const nlohmann::ordered_json& issue);
// The issue's model family (member name or value text); nullopt when absent, null or unknown.
std::optional<LlmFamily> issue_llm_family(const nlohmann::ordered_json& issue);

// The goal text in force: a non-empty text `clarified_goal`, else `goal` (the issue must hold
// `goal`; nlohmann's out_of_range otherwise).
std::string goal_in_force(const nlohmann::ordered_json& issue);

}  // namespace zemble
