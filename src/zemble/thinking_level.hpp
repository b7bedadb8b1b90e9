#pragma once
// The one reading of a thinking level held as text. The issue record keeps the level as a member
// name ("MAX"); callers may hold the value text ("max") or a name in another letter case. Pure;
// any thread.
#include <nlohmann/json.hpp>

#include "zemble/enums.hpp"

namespace zemble {

// The level `raw` names: a text whose upper-case form is a member name ("more", "More", "MORE"),
// untrimmed; null, any other text and any other value give ThinkingLevel::DEFAULT.
ThinkingLevel normalize_issue_thinking(const nlohmann::ordered_json& raw);

}  // namespace zemble
