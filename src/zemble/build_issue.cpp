/*
 * Builds the issue record from parsed goal text and reads typed values back out of it. build_issue
 * copies parse_user_input's fields into a fresh ordered record, so the order of assignment is the
 * key order. issue_thinking and issue_llm_family tolerate absent or mistyped keys; goal_in_force
 * requires `goal`.
 */
#include "zemble/build_issue.hpp"

#include "zemble/directives.hpp"
#include "zemble/thinking_level.hpp"

namespace zemble {

using Json = nlohmann::ordered_json;

Json build_issue(const std::string& user_input) {
  const Json parsed = parse_user_input(user_input);
  const Json default_focus = Json::array({"**"});
  // An empty parsed focus list falls back to ["**"]; the reference binds to a local that lives as
  // long as every use below.
  const Json& focus = parsed.at("focus").empty() ? default_focus : parsed.at("focus");

  Json issue = Json::object();
  issue["goal"] = parsed.at("goal");
  issue["files"] = Json::array();
  issue["focus"] = focus;
  issue["ignore"] = parsed.at("ignore");
  issue["modified_files"] = Json::array();
  issue["deltas"] = Json::array();
  for (const char* flag : {"full_auto", "clarify", "no_clarify", "commit", "no_commit", "yolo"})
    issue[flag] = parsed.at(flag);
  issue["thinking"] = parsed.at("thinking");
  issue["llm_family"] = parsed.at("llm_family");
  issue["directives"] = parsed.at("directives");
  for (const char* flag : {"test", "no_test", "build", "no_build"}) issue[flag] = parsed.at(flag);
  // Copies: nlohmann values never share storage, so the two pairs of lists stay apart.
  issue["user_lists"] = {{"focus", focus}, {"ignore", parsed.at("ignore")}};
  return issue;
}

namespace {
// Compares the string at `key` with each member's name and its to_string text, and the first hit
// wins; a non-object record, a missing key or a non-string value gives nullopt.
template <class E>
std::optional<E> member_of(const Json& issue, const char* key) {
  if (!issue.is_object() || !issue.contains(key) || !issue[key].is_string()) return std::nullopt;
  const std::string text = issue[key].get<std::string>();
  for (E e : enum_members<E>())
    if (name_of(e) == text || to_string(e) == text) return e;
  return std::nullopt;
}
}  // namespace

ThinkingLevel issue_thinking(const Json& issue) {
  if (!issue.is_object() || !issue.contains("thinking")) return ThinkingLevel::DEFAULT;
  return normalize_issue_thinking(issue["thinking"]);
}

std::optional<LlmFamily> issue_llm_family(const Json& issue) {
  return member_of<LlmFamily>(issue, "llm_family");
}

std::string goal_in_force(const Json& issue) {
  // An empty or non-string clarified_goal is ignored, so the original goal stays in force.
  if (auto it = issue.find("clarified_goal");
      it != issue.end() && it->is_string() && !it->get<std::string>().empty())
    return it->get<std::string>();
  const Json& goal = issue.at("goal");
  // A non-string goal comes back as its JSON text instead of throwing.
  return goal.is_string() ? goal.get<std::string>() : goal.dump();
}

}  // namespace zemble
