/*
 * Turns goal-set Markdown into {"goals", "epic"?}. The text is split into lines and the marker
 * lines are found. The lines after each GOAL marker, up to the next marker of either kind, become
 * one goal, which may start with a completion box. The lines after the last EPIC marker, up to the
 * next GOAL marker, become the epic. The result goes through validate_goal_set, which also checks
 * goal sets built in other ways. Each pattern is compiled once, in a function-local static.
 */
#include "zemble/goal_sets/read_goal_set.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zemble/support/atomic_file.hpp"
#include "zemble/support/charset.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble {
namespace {

using Json = nlohmann::ordered_json;
using Lines = std::vector<std::string>;

// A whole-line match of `re` (the patterns are anchored at both ends).
std::optional<support::Regex::Match> match_line(const support::Regex& re, const std::string& line) {
  // find_all may return a match that starts later in the line; only a match at position 0 counts,
  // and the ^...$ anchors make that the whole line.
  auto matches = re.find_all(line);
  if (matches.empty() || matches.front().begin != 0) return std::nullopt;
  return std::move(matches.front());
}

bool is_blank(const std::string& line) { return py::strip(line).empty(); }

// Only A-Z are folded, so bytes of multibyte UTF-8 are never changed.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct Marker {
  std::size_t line;
  std::string type;  // "goal" or "epic"
};

// The markers come out in line order; later steps count GOAL markers in this order to get each
// goal's ordinal.
std::vector<Marker> _find_goal_markers(const Lines& lines) {
  std::vector<Marker> markers;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (auto m = match_line(goal_marker_pattern(), lines[i]))
      markers.push_back({i, lower_ascii(m->groups.at(0).value_or(""))});
  return markers;
}

// Leading and trailing blank lines are dropped and inner ones kept, then the lines are joined with
// "\n". For example, ["", "a", "", "b", "  "] gives "a\n\nb".
std::string _strip_blank_lines(const Lines& lines, std::size_t begin, std::size_t end) {
  while (begin < end && is_blank(lines[begin])) ++begin;
  while (end > begin && is_blank(lines[end - 1])) --end;
  std::string text;
  for (std::size_t i = begin; i < end; ++i) {
    if (i > begin) text += "\n";
    text += lines[i];
  }
  return text;
}

// The goal of the section [begin, end) as {"text", "complete"}, or nullopt when it holds none.
std::optional<Json> _parse_goal_section(Lines section, int goal_index) {
  // A box counts only on the first non-blank line. Its group is stripped and lower-cased, so " X "
  // means complete and "" means not complete. Any other value, such as "done", throws. The box
  // line is then erased so it does not become part of the goal's text.
  bool complete = false;
  std::size_t first = 0;
  while (first < section.size() && is_blank(section[first])) ++first;
  if (first < section.size()) {
    if (auto m = match_line(completion_metadata_pattern(), section[first])) {
      const std::string raw = m->groups.at(0).value_or("");
      const std::string value = lower_ascii(py::strip(raw));
      if (!value.empty() && value != "x")
        throw GoalValidationError("goal " + std::to_string(goal_index) +
                                  " has invalid completion value " + py::repr(raw) +
                                  "; expected blank or 'x'");
      complete = value == "x";
      section.erase(section.begin() + static_cast<std::ptrdiff_t>(first));
    }
  }
  std::string text = _strip_blank_lines(section, 0, section.size());
  // A section that holds only blank lines, or only a box, gives no goal.
  if (py::strip(text).empty()) return std::nullopt;
  return Json{{"text", std::move(text)}, {"complete", complete}};
}

std::optional<std::string> _extract_epic_text(const Lines& lines,
                                              const std::vector<Marker>& markers) {
  // If there are several EPIC markers, the last one wins.
  std::optional<std::size_t> epic;
  for (const Marker& m : markers)
    if (m.type == "epic") epic = m.line;
  if (!epic) return std::nullopt;
  std::size_t end = lines.size();
  // The epic ends at the first GOAL marker after it, or at the end of the file.
  for (const Marker& m : markers)
    if (m.type == "goal" && m.line > *epic) {
      end = m.line;
      break;
    }
  std::string text = _strip_blank_lines(lines, *epic + 1, end);
  if (text.empty()) return std::nullopt;
  return text;
}

void _validate_goal(Json& goal, int goal_index) {
  const std::string goal_n = "goal " + std::to_string(goal_index);
  // Checks run in this order and stop at the first failure, so the message names a single problem.
  if (!goal.is_object()) throw GoalValidationError(goal_n + " must be a dictionary");
  if (!goal.contains("text")) throw GoalValidationError(goal_n + " is missing a 'text' field");
  if (!goal["text"].is_string()) throw GoalValidationError(goal_n + " 'text' must be a string");
  if (py::strip(goal["text"].get<std::string>()).empty())
    throw GoalValidationError(goal_n + " 'text' must not be blank");
  // A missing "complete" is written into the caller's record as false.
  if (!goal.contains("complete")) goal["complete"] = false;
  const Json& complete = goal["complete"];
  if (!complete.is_boolean()) {
    const std::string literal = complete.is_string() ? py::repr(complete.get<std::string>())
                                : complete.is_null() ? "None"
                                                     : py::dumps(complete);
    throw GoalValidationError(goal_n + " has invalid 'complete' value " + literal +
                              "; expected a boolean");
  }
}

}  // namespace

const support::Regex& goal_marker_pattern() {
  // Matches, for example, "# ===GOAL===" or "=== epic ===": an optional '#', then at least one '='
  // on each side of the word.
  static const support::Regex re(R"(^\s*(?:#\s*)?=+\s*(GOAL|EPIC)\s*=+\s*$)", true);
  return re;
}

const support::Regex& completion_metadata_pattern() {
  static const support::Regex re(R"(^\s*-\s*\[\s*([^]]*)\s*\]\s+\*\*complete\*\*\s*$)", true);
  return re;
}

const support::Regex& completion_marker_pattern() {
  static const support::Regex re(R"(^\s*-\s*\[\s*([ x])\s*\]\s+\*\*complete\*\*\s*$)", true);
  return re;
}

Json parse_goal_set(const std::string& text) {
  const Lines lines = py::splitlines(text);
  const std::vector<Marker> markers = _find_goal_markers(lines);
  Json goals = Json::array();
  int ordinal = 0;
  // ordinal counts every GOAL marker, including those whose section gives no goal. For example, an
  // empty first GOAL and a filled second one give one goal with _source_ordinal 1. The ticker in
  // run_goal_set counts markers the same way to find that line again.
  for (std::size_t p = 0; p < markers.size(); ++p) {
    if (markers[p].type != "goal") continue;
    const std::size_t begin = markers[p].line + 1;
    const std::size_t end = p + 1 < markers.size() ? markers[p + 1].line : lines.size();
    const Lines section(lines.begin() + static_cast<std::ptrdiff_t>(begin),
                        lines.begin() + static_cast<std::ptrdiff_t>(end));
    // The number in error messages is the count of goals kept so far plus one, so sections that
    // gave no goal are not counted.
    if (auto goal = _parse_goal_section(section, static_cast<int>(goals.size()) + 1)) {
      (*goal)["_source_ordinal"] = ordinal;
      goals.push_back(std::move(*goal));
    }
    ++ordinal;
  }
  Json goal_set = {{"goals", std::move(goals)}};
  if (auto epic = _extract_epic_text(lines, markers)) goal_set["epic"] = std::move(*epic);
  return std::move(validate_goal_set(goal_set));
}

Json read_goal_set(const std::filesystem::path& file_path) {
  const std::string data = read_file(file_path);
  // Bytes that are not valid UTF-8 are refused before parsing, with the path in the message.
  if (!web::is_valid_utf8(data))
    throw std::runtime_error("Cannot decode " + file_path.string() + " as UTF-8");
  return parse_goal_set(data);
}

Json& validate_goal_set(Json& goal_set) {
  if (!goal_set.is_object()) throw GoalValidationError("the loaded result must be a dictionary");
  if (!goal_set.contains("goals"))
    throw GoalValidationError("the loaded result is missing a 'goals' collection");
  Json& goals = goal_set["goals"];
  if (!goals.is_array()) throw GoalValidationError("the 'goals' value must be a list");
  int index = 0;
  // Goals are numbered from 1 in messages.
  for (Json& goal : goals) _validate_goal(goal, ++index);
  return goal_set;
}

}  // namespace zemble
