// The goal-set runner and the ticking of finished goals in the set's file.
//
// Ticking is surgical: the file is split at "\r\n", "\n" and "\r" only, each line keeping its own
// terminator, so that joining the lines gives the file back byte for byte; only the status line
// under a ticked goal's marker is written or replaced, and the file is replaced in one step.
#include "zemble/goal_sets/run_goal_set.hpp"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "zemble/env.hpp"
#include "zemble/goal_driver.hpp"
#include "zemble/goal_sets/condense_epic.hpp"
#include "zemble/goal_sets/read_goal_set.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/atomic_file.hpp"
#include "zemble/support/charset.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Lines = std::vector<std::string>;

// Each call fetches the "run_goal_set" logger from the logger registry.
auto goal_set_log() { return logger::get_logger("run_goal_set"); }

constexpr const char* _SOURCE_ORDINAL_KEY = "_source_ordinal";

// ---- choice of goals ----

long long _get_goal_source_ordinal(const Json& goal, long long fallback_ordinal) {
  if (goal.is_object()) {
    auto it = goal.find(_SOURCE_ORDINAL_KEY);
    if (it != goal.end() && it->is_number_integer() && it->get<long long>() >= 0)
      return it->get<long long>();
  }
  return fallback_ordinal;
}

// Only the boolean true counts as complete; a missing key or a non-boolean value counts as
// incomplete.
bool is_complete(const Json& goal) {
  auto it = goal.find("complete");
  return it != goal.end() && it->is_boolean() && it->get<bool>();
}

// (ordinal, position in the list) of every goal that is not complete, in list order.
std::vector<std::pair<long long, std::size_t>> _get_incomplete_goals_with_ordinals(
    const Json& goals) {
  std::vector<std::pair<long long, std::size_t>> pairs;
  // value() copies the list; a goal set without "goals" gives no goals.
  const Json list = goals.value("goals", Json::array());
  for (std::size_t i = 0; i < list.size(); ++i)
    if (!is_complete(list[i]))
      pairs.emplace_back(_get_goal_source_ordinal(list[i], static_cast<long long>(i)), i);
  return pairs;
}

// The list holds every completed goal, including those already complete before this run, so each
// tick writes them all again. Boxes that are already ticked are left alone.
std::vector<long long> _get_completed_goal_ordinals(const Json& goals) {
  std::vector<long long> ordinals;
  const Json list = goals.value("goals", Json::array());
  for (std::size_t i = 0; i < list.size(); ++i)
    if (is_complete(list[i]))
      ordinals.push_back(_get_goal_source_ordinal(list[i], static_cast<long long>(i)));
  return ordinals;
}

// ---- epic context ----

std::optional<std::string> _get_epic_text(const Json& goal_set) {
  // "text" is checked before "epic". A blank value is skipped, and a value that is kept is
  // returned without stripping.
  for (const char* key : {"text", "epic"}) {
    auto it = goal_set.find(key);
    if (it != goal_set.end() && it->is_string() && !py::strip(it->get<std::string>()).empty())
      return it->get<std::string>();
  }
  return std::nullopt;
}

// The epic text every goal gets: shortened once when it is longer than the limit.
Awaitable<std::optional<std::string>> _select_epic_text(std::optional<std::string> epic_text) {
  if (!epic_text) co_return std::nullopt;
  // Length is counted in code points, not bytes. A text exactly at the limit is passed through
  // unchanged; only a longer one goes to the LLM.
  if (py::cp_len(*epic_text) <= static_cast<std::size_t>(env::MAX_EPIC_LENGTH)) co_return epic_text;
  auto condensing = condense_epic(*epic_text);
  std::string condensed = co_await std::move(condensing);
  co_return condensed;
}

// ---- one goal ----

Awaitable<bool> _execute_goal(Json& goal, std::optional<std::string> epic_text) {
  // Success is judged only by the workflow state's goal_status after the driver returns. On
  // success the goal is marked complete in the caller's list; on failure it is left unchanged.
  const std::string goal_text = goal.at("text").get<std::string>();
  auto run = goal_driver::goal_driver(goal_text, false, false, epic_text);
  co_await std::move(run);
  const std::optional<std::string>& status = get_workflow_state().goal_status;
  if (status != "success") {
    // Shown in the output area: a raw line on stdout would land under the full-screen UI.
    utils::cout("\nFailed to complete goal: " + goal_text, "red");
    goal_set_log()->info("Failed to complete goal: {}", goal_text);
    co_return false;
  }
  goal["complete"] = true;
  co_return true;
}

Awaitable<EpicIterationStatus> _run_goal_set(Json& goals, std::optional<fs::path> filename,
                                             std::optional<std::string> epic_text) {
  // If no goal is incomplete, the run returns SUCCESS at once, without asking the LLM to shorten
  // the epic.
  const auto incomplete = _get_incomplete_goals_with_ordinals(goals);
  if (incomplete.empty()) co_return EpicIterationStatus::SUCCESS;
  auto selecting = _select_epic_text(std::move(epic_text));
  // The epic is chosen, and condensed if needed, once for the whole run; every goal gets the same
  // text.
  const std::optional<std::string> selected = co_await std::move(selecting);
  for (const auto& [ordinal, position] : incomplete) {
    (void)ordinal;
    // The position indexes goals["goals"], so _execute_goal marks the right record complete; the
    // ordinal is not needed here.
    auto executing = _execute_goal(goals["goals"][position], selected);
    const bool succeeded = co_await std::move(executing);
    // The first failed goal ends the run. The goals after it are not tried and their boxes are not
    // touched.
    if (!succeeded) co_return EpicIterationStatus::FAILED;
    // The file is ticked after each success, so progress is kept on disk if a later goal fails or
    // the run is cancelled.
    if (filename) _update_completion_file(*filename, _get_completed_goal_ordinals(goals));
  }
  co_return EpicIterationStatus::SUCCESS;
}

// ---- ticking ----

// Lines with their own terminators; only "\r\n", "\n" and "\r" end a line.
Lines split_keeping_ends(const std::string& text) {
  // For example, "a\r\nb\rc" gives ["a\r\n", "b\r", "c"]. Joining the pieces gives back the exact
  // input.
  Lines lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    // A "\r" followed by "\n" is one terminator, not two lines.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lines.push_back(text.substr(start, i + 1 - start));
    start = i + 1;
  }
  // A last line without a terminator is kept as it is.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::string _line_content(const std::string& line) {
  std::size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n')) --end;
  return line.substr(0, end);
}

std::string _line_ending(const std::string& line) {
  // "\r\n" is checked first, so a CRLF line does not report just "\n".
  if (line.ends_with("\r\n")) return "\r\n";
  if (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    return std::string(1, line.back());
  return "";
}

bool is_blank(const std::string& line) { return py::strip(line).empty(); }

// Group 1 of a whole-line match of `re` on the line's content, or nullopt when it does not match.
std::optional<std::string> match_content(const support::Regex& re, const std::string& line) {
  const std::string content = _line_content(line);
  auto matches = re.find_all(content);
  if (matches.empty() || matches.front().begin != 0) return std::nullopt;
  // A pattern without a group gives an empty string when it matches.
  return matches.front().groups.empty() ? std::string() : matches.front().groups[0].value_or("");
}

// EPIC markers are skipped, so marker counting matches the _source_ordinal numbering in
// parse_goal_set.
bool is_goal_marker(const std::string& line) {
  auto word = match_content(goal_marker_pattern(), line);
  if (!word) return false;
  std::string w = *word;
  std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::tolower(c); });
  return w == "goal";
}

// Finds the GOAL marker at a 0-based position among GOAL markers. It gives nullopt when the file
// now has fewer markers than that, and the tick is then skipped.
std::optional<std::size_t> _find_goal_marker(const Lines& lines, long long source_goal_ordinal) {
  long long counter = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_goal_marker(lines[i])) continue;
    if (counter == source_goal_ordinal) return i;
    ++counter;
  }
  return std::nullopt;
}

// Only the first non-blank line after the marker can be the status line. If that line is anything
// else, a new status line is inserted, even when a box appears further down.
std::optional<std::size_t> _find_status_line(const Lines& lines, std::size_t marker_index) {
  for (std::size_t i = marker_index + 1; i < lines.size(); ++i) {
    if (is_blank(lines[i])) continue;
    if (match_content(completion_marker_pattern(), lines[i])) return i;
    return std::nullopt;
  }
  return std::nullopt;
}

// The marker's own ending is used first, then the first ending found in the file, then "\n".
std::string _preferred_line_ending(const Lines& lines, std::size_t marker_index) {
  if (auto e = _line_ending(lines[marker_index]); !e.empty()) return e;
  for (const std::string& line : lines)
    if (auto e = _line_ending(line); !e.empty()) return e;
  return "\n";
}

void _insert_status_line(Lines& lines, std::size_t marker_index) {
  // The ending is read before the marker is changed. If the marker was the last line and had no
  // terminator, the marker gets the preferred one and the inserted status line keeps the empty
  // ending as the new last line.
  const std::string ending = _line_ending(lines[marker_index]);
  if (ending.empty()) lines[marker_index] += _preferred_line_ending(lines, marker_index);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(marker_index) + 1,
               std::string(_CANONICAL_COMPLETION_LINE) + ending);
}

void _update_goal_status(Lines& lines, long long source_goal_ordinal) {
  const auto marker_index = _find_goal_marker(lines, source_goal_ordinal);
  if (!marker_index) return;
  const auto status_index = _find_status_line(lines, *marker_index);
  if (!status_index) {
    _insert_status_line(lines, *marker_index);
    return;
  }
  std::string& status = lines[*status_index];
  const std::string box = match_content(completion_marker_pattern(), status).value_or("");
  // A box that is already ticked is left byte for byte, so its case and spacing stay as written.
  if (box == "x" || box == "X") return;
  // Only a blank box reaches this point, because completion_marker_pattern allows only " " or "x".
  // The whole line is replaced with the canonical text and keeps its own ending.
  status = std::string(_CANONICAL_COMPLETION_LINE) + _line_ending(status);
}

void _write_completion_file(const fs::path& file_path, const Lines& lines) {
  std::string data;
  for (const std::string& line : lines) data += line;
  try {
    // The new file replaces the old in one rename, which would also get past a read-only file.
    if (::access(file_path.c_str(), W_OK) != 0)
      throw std::system_error(errno, std::generic_category(),
                              "cannot open " + file_path.string() + " for writing");
    write_file_atomic(file_path, data);
  } catch (const std::exception& e) {
    // A failure to write is only logged; the goal run goes on.
    goal_set_log()->warn("Unable to write completion file {}: {}", file_path.string(), e.what());
  }
}

}  // namespace

void _update_completion_file(const fs::path& filename,
                             const std::vector<long long>& source_goal_ordinals) {
  // If nothing is complete, the file is not read.
  if (source_goal_ordinals.empty()) return;
  const fs::path file_path = filename;
  Lines original;
  try {
    const std::string data = read_file(file_path);
    // A read failure or non-UTF-8 content is logged and the file is left alone; this function
    // never throws for these.
    if (!web::is_valid_utf8(data)) throw std::runtime_error("the file is not valid UTF-8");
    original = split_keeping_ends(data);
  } catch (const std::exception& e) {
    goal_set_log()->warn("Unable to read completion file {}: {}", file_path.string(), e.what());
    return;
  }
  Lines lines = original;
  // Duplicate ordinals are collapsed, and the goals are ticked from the highest ordinal down.
  const std::set<long long, std::greater<>> distinct(source_goal_ordinals.begin(),
                                                     source_goal_ordinals.end());
  for (long long ordinal : distinct) _update_goal_status(lines, ordinal);
  // If the lines are unchanged, for example when every box was already ticked, nothing is written.
  if (lines == original) return;
  _write_completion_file(file_path, lines);
}

Awaitable<EpicIterationStatus> run_goal_set(Json goals, std::optional<fs::path> filename) {
  // Validation throws GoalValidationError before any goal runs. It also fills in a missing
  // "complete" as false, which the goal selection then relies on.
  Json& validated = validate_goal_set(goals);
  std::optional<std::string> epic_text = _get_epic_text(validated);
  auto running = _run_goal_set(validated, std::move(filename), std::move(epic_text));
  EpicIterationStatus result = co_await std::move(running);
  co_return result;
}

}  // namespace zemble
