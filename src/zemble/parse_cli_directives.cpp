/*
 * Each function walks the tokens once and asks directive_width how many tokens the directive at
 * the current position covers. A width of zero means the token is not a directive:
 * parse_cli_directives skips it and strip_cli_directives keeps it. For a directive, the flag is
 * the text between "--" and the first '='. entry_of looks it up in the table and
 * _flag_to_issue_key names its result key. Switches become booleans through truth_value, and
 * valued flags go through store_value. Because both walks share directive_width, strip removes
 * exactly the tokens the parser consumed.
 */
#include "zemble/parse_cli_directives.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "zemble/enums.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble {
namespace {

using Json = nlohmann::ordered_json;

// Each byte is passed as unsigned char, so bytes above 127 reach tolower/toupper as non-negative
// values, as those functions require.
std::string ascii_case(std::string s, int (*convert)(int)) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [convert](unsigned char c) { return static_cast<char>(convert(c)); });
  return s;
}

// rfind with start 0 only checks position 0, so this is a prefix test.
bool starts_with_dashes(const std::string& token) { return token.rfind("--", 0) == 0; }

// The flag's entry, or null when the table has none (a null entry counts as none).
const Json* entry_of(const std::string& flag, const Json& cli_spec) {
  // A table that is not an object has no entries, so every token is skipped.
  if (!cli_spec.is_object()) return nullptr;
  auto it = cli_spec.find(flag);
  if (it == cli_spec.end() || it->is_null()) return nullptr;
  return &*it;
}

bool entry_flag(const Json& entry, const char* key) {
  // A key whose value py::truthy rejects counts the same as a missing key.
  return entry.is_object() && entry.contains(key) && py::truthy(entry[key]);
}

// The issue key kept as the table gives it; a non-text one is used as its JSON text.
std::string _flag_to_issue_key(const std::string& flag_name, const Json& cli_spec) {
  const Json* entry = entry_of(flag_name, cli_spec);
  if (entry && entry->is_object() && entry->contains("issue_key")) {
    const Json& key = (*entry)["issue_key"];
    return key.is_string() ? key.get<std::string>() : key.dump();
  }
  // Without an issue_key the flag name is used with dashes turned into underscores, so "focus-dir"
  // gives "focus_dir".
  std::string key = flag_name;
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

template <typename E>
std::string lower_member_names() {
  std::string names;
  // Member names are lower-cased and joined by '|'; members A and B give "a|b".
  for (E e : enum_members<E>()) {
    if (!names.empty()) names += "|";
    names += ascii_case(std::string(name_of(e)), std::tolower);
  }
  return names;
}

void store_value(Json& result, const std::string& flag, const Json& entry, const std::string& key,
                 const std::string& value) {
  // The repeatable test comes before the flag-name tests, so a repeatable "thinking" entry would
  // collect a list instead of a level.
  if (entry_flag(entry, "repeatable")) {
    validate_glob_pattern(value);
    // The first occurrence starts a new list, and later occurrences append to it.
    if (!result.contains(key) || !result[key].is_array()) result[key] = Json::array();
    result[key].push_back(value);
  } else if (flag == "thinking") {
    // Matching is done in upper case, so "more" and "More" both give the member whose name is
    // "MORE". The stored value is the member's own name, not the typed text.
    auto level = enum_from_name<ThinkingLevel>(ascii_case(value, std::toupper));
    if (!level)
      // Every level is named, max included, so the message agrees with --help and the README.
      throw std::invalid_argument("Invalid --thinking value: " + value +
                                  " (expected: " + lower_member_names<ThinkingLevel>() + ")");
    result[key] = std::string(name_of(*level));
  } else if (flag == "llm-family") {
    auto family = enum_from_name<LlmFamily>(ascii_case(value, std::toupper));
    if (!family)
      throw std::invalid_argument("Invalid --llm-family value: " + value +
                                  " (pass only a family name: " + lower_member_names<LlmFamily>() +
                                  ")");
    result[key] = std::string(name_of(*family));
  } else {
    result[key] = value;
  }
}

bool truth_value(const std::string& flag, const std::string& typed) {
  // Blanks are stripped and case is ignored, so " Yes " gives true. Any other word, such as "2",
  // throws with the text as typed.
  const std::string word = ascii_case(py::strip(typed), std::tolower);
  if (word == "true" || word == "1" || word == "yes") return true;
  if (word == "false" || word == "0" || word == "no") return false;
  throw std::invalid_argument("Invalid boolean value for --" + flag + ": " + typed);
}

// How many tokens the directive at `token` takes (0: not a directive). Used by both the parser
// and strip_cli_directives, so they agree on what a directive is.
std::size_t directive_width(const std::vector<std::string>& argv, std::size_t i,
                            const Json& cli_spec) {
  const std::string& token = argv[i];
  if (!starts_with_dashes(token)) return 0;
  const auto eq = token.find('=');
  // The name starts after "--" and ends before '=' when there is one: "--focus=src" gives "focus"
  // (eq - 2 characters).
  const std::string flag = token.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
  const Json* entry = entry_of(flag, cli_spec);
  if (!entry) return 0;
  // The '=' form, or a flag that takes no value, is one token. "--focus src" is two. A valued flag
  // that is the last token still reports 2, and the parser throws before using the missing value.
  if (eq != std::string::npos || !entry_flag(*entry, "accept_value")) return 1;
  return 2;
}

}  // namespace

void validate_glob_pattern(const std::string& value) {
  if (py::strip(value).empty())
    throw std::invalid_argument("Invalid pattern: pattern must be a non-empty string");
  if (value.find(',') != std::string::npos)
    throw std::invalid_argument(
        "Invalid pattern: patterns must be supplied by repeating the flag (e.g. --focus src "
        "--focus tests). Do not pass comma-separated lists.");
}

Json parse_cli_directives(const std::vector<std::string>& argv, const Json& cli_spec,
                          const void* /*parser*/) {
  Json result = Json::object();
  std::size_t i = 0;
  while (i < argv.size()) {
    const std::size_t width = directive_width(argv, i, cli_spec);
    if (width == 0) {
      ++i;
      continue;
    }
    const std::string& token = argv[i];
    const auto eq = token.find('=');
    const std::string flag = token.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    // directive_width returned non-zero, so entry_of found an entry and this dereference is valid.
    const Json& entry = *entry_of(flag, cli_spec);
    const std::string key = _flag_to_issue_key(flag, cli_spec);
    const bool takes_value = entry_flag(entry, "accept_value");
    // In the '=' form the value is stripped before storing. "--focus=" gives an empty value, which
    // a repeatable flag rejects through validate_glob_pattern.
    if (eq != std::string::npos) {
      const std::string typed = token.substr(eq + 1);
      if (takes_value)
        store_value(result, flag, entry, key, py::strip(typed));
      else
        result[key] = truth_value(flag, typed);
    } else if (!takes_value) {
      result[key] = true;
    } else {
      // A next token that starts with '-' counts as a missing value, so a value beginning with '-'
      // must use the '=' form.
      if (i + 1 >= argv.size() || argv[i + 1].rfind("-", 0) == 0)
        throw std::invalid_argument("Missing value for --" + flag);
      store_value(result, flag, entry, key, argv[i + 1]);
    }
    // A width of 2 also steps over the value token that was just read.
    i += width;
  }
  return result;
}

std::vector<std::string> strip_cli_directives(const std::vector<std::string>& argv,
                                              const Json& cli_spec) {
  std::vector<std::string> rest;
  // If a trailing valued flag makes i pass the end, the loop condition stops the walk.
  for (std::size_t i = 0; i < argv.size();) {
    const std::size_t width = directive_width(argv, i, cli_spec);
    if (width == 0)
      rest.push_back(argv[i++]);
    else
      i += width;
  }
  return rest;
}

}  // namespace zemble
