/*
 * Reads an issue record's "thinking" and "llm_family" by upper-casing their text (ASCII only) and
 * looking it up as an enum member name; non-text or unknown values give DEFAULT or nullopt.
 */
#include "zemble/issue_choices.hpp"

#include <string>

namespace zemble {

namespace {

// Only 'a'..'z' shift, so locale never matters and non-ASCII bytes pass unchanged: "max" becomes
// "MAX".
std::string ascii_upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

ThinkingLevel normalize_issue_thinking(const nlohmann::ordered_json& raw) {
  if (!raw.is_string()) return ThinkingLevel::DEFAULT;
  const std::string name = ascii_upper(raw.get<std::string>());
  return enum_from_name<ThinkingLevel>(name).value_or(ThinkingLevel::DEFAULT);
}

ThinkingLevel issue_thinking(const nlohmann::ordered_json& issue) {
  if (!issue.is_object()) return ThinkingLevel::DEFAULT;
  auto it = issue.find("thinking");
  return it == issue.end() ? ThinkingLevel::DEFAULT : normalize_issue_thinking(*it);
}

std::optional<LlmFamily> issue_llm_family(const nlohmann::ordered_json& issue) {
  if (!issue.is_object()) return std::nullopt;
  auto it = issue.find("llm_family");
  // A null or non-text family stops here, before the name lookup.
  if (it == issue.end() || !it->is_string()) return std::nullopt;
  return enum_from_name<LlmFamily>(ascii_upper(it->get<std::string>()));
}

}  // namespace zemble
