/*
 * Reads a JSON thinking level by upper-casing its ASCII letters and looking up the member name,
 * with DEFAULT as the fallback.
 */
#include "zemble/thinking_level.hpp"

#include <string>

namespace zemble {

ThinkingLevel normalize_issue_thinking(const nlohmann::ordered_json& raw) {
  if (!raw.is_string()) return ThinkingLevel::DEFAULT;
  std::string name = raw.get<std::string>();
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return enum_from_name<ThinkingLevel>(name).value_or(ThinkingLevel::DEFAULT);
}

}  // namespace zemble
