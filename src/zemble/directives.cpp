/*
 * Reads the "#name" switches out of a goal text and makes them inert in model-written text.
 * parse_user_input drives the rest: the combined table pattern collects every match as written,
 * extract_patterns pulls the values of the value-taking names, process_members maps those values
 * to enumeration members, has_directive sets each flag, and strip_all_directives yields the bare
 * goal. The two shared patterns are compiled once, in function-local statics.
 */
#include "zemble/directives.hpp"

#include <algorithm>
#include <stdexcept>

#include "zemble/env.hpp"
#include "zemble/logger.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/support/regex.hpp"
#include "zemble/utils.hpp"

namespace zemble {
namespace {

using Json = nlohmann::ordered_json;
using support::Regex;

// Every table pattern as one alternation, compiled once; the earlier pattern wins at a position.
const Regex& _compiled_directive_pattern() {
  // Built on first call only. The table's record order decides the alternation order, so
  // reordering env::GOAL_DIRECTIVE_REGEX changes which pattern claims a position.
  static const Regex re = [] {
    std::string alternation;
    for (const auto& [name, pattern] : env::GOAL_DIRECTIVE_REGEX.items()) {
      // The bar goes only between patterns, because a leading or trailing one would add an empty
      // alternative that matches, empty, at every position.
      if (!alternation.empty()) alternation += "|";
      alternation += pattern.get<std::string>();
    }
    // The non-capturing group keeps the whole alternation as one unit without adding a capture
    // group.
    return Regex("(?:" + alternation + ")", true);
  }();
  return re;
}

// Every name the flag and value searches look for, longest first within a shared prefix.
const Regex& _directive_hash() {
  // The lookahead leaves the name outside the match, so replace_all swaps only the "#". There is
  // no word boundary, so "#Testing" and "#commitment" are caught too.
  static const Regex re(
      "#(?=full-auto|no-commit|commit|no-clarify|clarify|yolo|no-test|test|no-build|build|focus|"
      "ignore|thinking|llm-family)",
      true);
  return re;
}

// Each byte goes through unsigned char because std::toupper is undefined for negative values other
// than EOF.
std::string upper_ascii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

// Scans every value and overwrites the result each time, so the last valid one wins. For example,
// ["fast", "bogus", "max"] gives MAX and one warning naming "BOGUS". An empty list gives nullopt
// and prints nothing.
template <class E>
std::optional<E> process_members(const std::vector<std::string>& patterns, const char* directive) {
  std::optional<E> result;
  for (const auto& value : patterns) {
    const std::string name = upper_ascii(value);
    if (auto member = enum_from_name<E>(name))
      result = member;
    else
      utils::cout(std::string("\nInvalid #") + directive + " value: " + name, "yellow");
  }
  return result;
}

}  // namespace

bool has_directive(std::string_view text, std::string_view directive) {
  // The name is escaped so that a character such as "-" is taken literally. The pattern is
  // compiled anew on each call.
  return Regex("#" + Regex::escape(directive), true).search(text);
}

std::vector<std::string> extract_patterns(std::string_view text, std::string_view directive) {
  // Example: "#focus( src/a.cpp )" yields "src/a.cpp". The value stops at the first ")", so
  // "#focus(f(x))" yields "f(x".
  const Regex re("#" + Regex::escape(directive) + R"(\(\s*([^)]+?)\s*\))", true);
  std::vector<std::string> out;
  for (const auto& m : re.find_all(text)) {
    // A value of only spaces, as in "#focus(  )", still matches with one space in the group.
    // Stripping turns it into "", and the next line drops it.
    std::string value = py::strip(m.groups.at(0).value_or(""));
    if (!value.empty()) out.push_back(std::move(value));
  }
  return out;
}

std::optional<ThinkingLevel> process_thinking(const std::vector<std::string>& patterns) {
  return process_members<ThinkingLevel>(patterns, "thinking");
}

std::optional<LlmFamily> process_llm_family(const std::vector<std::string>& patterns) {
  return process_members<LlmFamily>(patterns, "llm-family");
}

std::string strip_all_directives(std::string text, const Json& directives) {
  if (directives.is_null()) throw std::invalid_argument("strip_all_directives needs a pattern table");
  for (const auto& [name, pattern] : directives.items()) {
    if (!pattern.is_string())
      throw std::invalid_argument("Directive pattern '" + name + "' is not a text");
    // Stripping trims only the ends, so "a #yolo b" becomes "a  b" with two spaces.
    text = py::strip(Regex(pattern.get<std::string>(), true).replace_all(text));
  }
  // This final trim also covers an empty table, where the loop never runs.
  return py::strip(text);
}

Json parse_user_input(const std::string& user_input) {
  Json directives = Json::array();
  // The match offsets copy the exact spelling, so "#YOLO" is stored as typed.
  for (const auto& m : _compiled_directive_pattern().find_all(user_input))
    directives.push_back(user_input.substr(m.begin, m.end - m.begin));

  std::vector<std::string> focus;
  // The linear search keeps the first occurrence of each focus value, in order. Ignore values keep
  // their duplicates.
  for (auto& value : extract_patterns(user_input, "focus"))
    if (std::find(focus.begin(), focus.end(), value) == focus.end()) focus.push_back(value);
  const std::vector<std::string> ignore = extract_patterns(user_input, "ignore");
  const std::vector<std::string> thinking_values = extract_patterns(user_input, "thinking");
  const std::vector<std::string> family_values = extract_patterns(user_input, "llm-family");

  Json parsed = Json::object();
  // The goal patterns end flags with \b, so "#tests" stays in the goal text even though
  // has_directive below reports "test" for it.
  parsed["goal"] = strip_all_directives(user_input, env::GOAL_DIRECTIVE_REGEX);
  parsed["full_auto"] = has_directive(user_input, "full-auto");
  // The flags are independent searches, so "#commit" and "#no-commit" together set both keys to
  // true; nothing here resolves the conflict.
  parsed["commit"] = has_directive(user_input, "commit");
  parsed["no_commit"] = has_directive(user_input, "no-commit");
  parsed["thinking"] =
      std::string(name_of(process_thinking(thinking_values).value_or(ThinkingLevel::DEFAULT)));
  const auto family = process_llm_family(family_values);
  parsed["llm_family"] = family ? Json(std::string(name_of(*family))) : Json();
  parsed["focus"] = focus;
  parsed["ignore"] = ignore;
  parsed["directives"] = std::move(directives);
  parsed["clarify"] = has_directive(user_input, "clarify");
  parsed["no_clarify"] = has_directive(user_input, "no-clarify");
  parsed["yolo"] = has_directive(user_input, "yolo");
  parsed["test"] = has_directive(user_input, "test");
  parsed["no_test"] = has_directive(user_input, "no-test");
  parsed["build"] = has_directive(user_input, "build");
  parsed["no_build"] = has_directive(user_input, "no-build");
  return parsed;
}

std::string neutralise_directives(std::string_view text, std::string_view source) {
  const auto matches = _directive_hash().find_all(text);
  // With no match the text is returned unchanged and nothing is logged.
  if (matches.empty()) return std::string(text);
  logger::get_logger("root")->warn("Neutralised {} directive(s) in model-written goal text ({})",
                                   matches.size(), source);
  // The pattern runs a second time here; the first pass only counted matches for the warning.
  return _directive_hash().replace_all(text, NEUTRALISED_HASH);
}

}  // namespace zemble
