#pragma once
// The goal-set file (an epic and its goals in Markdown, each goal under a "# ===GOAL===" marker,
// optionally led by a "- [x] **Complete**" box) read into a goal-set record, and the check of such
// a record. Synchronous; any thread. The compiled patterns are shared and immutable.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "zemble/support/regex.hpp"

namespace zemble {

// A structural or semantic error in goal-set data; callers tell it apart from other failures.
class GoalValidationError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A marker line ("# ===GOAL===", "=== epic ===", ...); group 1 is the word.
const support::Regex& goal_marker_pattern();
// A completion box as the reader takes it: group 1 is anything but "]".
const support::Regex& completion_metadata_pattern();
// A completion box the ticker can flip: group 1 is one blank or one x.
const support::Regex& completion_marker_pattern();

// {"goals": [{"text", "complete", "_source_ordinal"}...], "epic"?} of the file at `file_path`
// (relative to the working directory). `_source_ordinal` counts every GOAL marker from 0, those
// whose section gives no goal included. Throws std::system_error when the file cannot be read,
// std::runtime_error when it is not UTF-8, GoalValidationError for a box other than blank or x.
nlohmann::ordered_json read_goal_set(const std::filesystem::path& file_path);

// The goal set from the text of a goal-set file; read_goal_set without the file.
nlohmann::ordered_json parse_goal_set(const std::string& text);

// Checks `goal_set` (a record with a list "goals" of records with a non-blank text "text" and a
// boolean "complete") and returns it; a goal without "complete" gets false in place. Throws
// GoalValidationError with the first problem.
nlohmann::ordered_json& validate_goal_set(nlohmann::ordered_json& goal_set);

}  // namespace zemble
