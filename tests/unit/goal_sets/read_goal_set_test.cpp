// The goal-set file read into goals: markers, ordinals, completion boxes, the epic section, and
// the checks of a goal-set record.
#include "zemble/goal_sets/read_goal_set.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace zemble {
namespace {

using Json = nlohmann::ordered_json;

// Builds the record parse_goal_set emits for one goal. _source_ordinal counts every GOAL marker in
// the file, including sections that yield no goal, so it can differ from the goal's position in
// the list.
Json goal(const char* text, bool complete, int ordinal) {
  return {{"text", text}, {"complete", complete}, {"_source_ordinal", ordinal}};
}

// A case either expects a parsed record or an error message. An empty `error` selects the first,
// and `expected` is then compared whole.
struct ReadCase {
  const char* name;
  const char* file;
  Json expected;      // the goal set, when no error
  std::string error;  // the GoalValidationError's message, when one is raised
};

// Markers match across case, spacing, an optional single leading hash and "=goal=" forms, but "##"
// and "GOALS" do not. Text before the first marker is dropped. An empty section still uses up its
// ordinal: in "empty goal section takes an ordinal" the blank first section takes 0, so "second"
// gets 1. Error numbers count only goals actually produced, starting at 1. In "raw value keeps its
// blank" the empty first section yields nothing, so the bad box belongs to goal 1. The value
// inside the brackets is quoted with its trailing blank.
const ReadCase kReadCases[] = {
    {"empty file", "", {{"goals", Json::array()}}, ""},
    {"no markers", "just text\n- [x] **Complete**\n", {{"goals", Json::array()}}, ""},
    {"epic and two goals",
     "preamble\n# ===EPIC===\nthe epic\n# ===GOAL===\none\n# ===GOAL===\ntwo\n",
     {{"goals", {goal("one", false, 0), goal("two", false, 1)}}, {"epic", "the epic"}},
     ""},
    {"empty goal section takes an ordinal",
     "# ===GOAL===\n\n  \n=goal=\nsecond\n",
     {{"goals", {goal("second", false, 1)}}},
     ""},
    {"epic markers take no ordinal; last epic wins",
     "# ===EPIC===\nold epic\n# ===GOAL===\na\n===Epic===\nnew epic\n#=== GOAL ===\nb\n",
     {{"goals", {goal("a", false, 0), goal("b", false, 1)}}, {"epic", "new epic"}},
     ""},
    {"goal section ends at an epic marker",
     "# ===GOAL===\na\n# ===EPIC===\n",
     {{"goals", {goal("a", false, 0)}}},
     ""},
    {"boxes",
     "# ===GOAL===\n - [X] **Complete**\nfirst\n# ===GOAL===\n\n- [ ] **Complete**\nsecond\n"
     "# ===GOAL===\n-[] **COMPLETE**\nthird\n# ===GOAL===\n- [ x ]   **complete**  \nfourth\n",
     {{"goals",
       {goal("first", true, 0), goal("second", false, 1), goal("third", false, 2),
        goal("fourth", true, 3)}}},
     ""},
    {"only the first non-blank line is a box",
     "# ===GOAL===\ntext\n- [x] **Complete**\n# ===GOAL===\n- [x] **Complete**\nb\n- [ ] "
     "**Complete**\n",
     {{"goals",
       {goal("text\n- [x] **Complete**", false, 0), goal("b\n- [ ] **Complete**", true, 1)}}},
     ""},
    {"a section with only a box gives no goal",
     "# ===GOAL===\n- [x] **Complete**\n# ===GOAL===\nb\n",
     {{"goals", {goal("b", false, 1)}}},
     ""},
    {"box without blank before the asterisks is text",
     "# ===GOAL===\n- [x]**Complete**\n",
     {{"goals", {goal("- [x]**Complete**", false, 0)}}},
     ""},
    {"done in the second goal's box",
     "# ===GOAL===\na\n# ===GOAL===\n- [done] **Complete**\nb\n",
     {},
     "goal 2 has invalid completion value 'done'; expected blank or 'x'"},
    {"raw value keeps its blank",
     "# ===GOAL===\n\n# ===GOAL===\n- [ Done ] **Complete**\nb\n",
     {},
     "goal 1 has invalid completion value 'Done '; expected blank or 'x'"},
    {"## is not a marker; markers split code fences",
     "# ===GOAL===\n```\n## ===GOAL===\n   = goal =\n```\n",
     {{"goals", {goal("```\n## ===GOAL===", false, 0), goal("```", false, 1)}}},
     ""},
    {"inner blank lines, indentation and trailing blanks stay",
     "# ===GOAL===\n\n  first  \n\n\tsecond\n\n\n",
     {{"goals", {goal("  first  \n\n\tsecond", false, 0)}}},
     ""},
    {"CRLF reads like LF",
     "# ===EPIC===\r\ne\r\n# ===GOAL===\r\n- [x] **Complete**\r\na\r\nb\r\n",
     {{"goals", {goal("a\nb", true, 0)}}, {"epic", "e"}},
     ""},
    {"BOM keeps the first marker from matching",
     "\xEF\xBB\xBF# ===GOAL===\na\n",
     {{"goals", Json::array()}},
     ""},
    {"blank last epic section, box in epic text",
     "# ===EPIC===\nold\n# ===EPIC===\n\n# ===GOAL===\ng\n# ===EPIC===\n- [x] **Complete**\n",
     {{"goals", {goal("g", false, 0)}}, {"epic", "- [x] **Complete**"}},
     ""},
    {"GOALS is not a marker word",
     "# ===GOAL===\na\n# ===GOALS===\n",
     {{"goals", {goal("a\n# ===GOALS===", false, 0)}}},
     ""},
};

// SCOPED_TRACE tags each failure with the case name. Any exception other than GoalValidationError
// is not caught here and fails the test outright.
TEST(ReadGoalSet, EdgeTable) {
  for (const ReadCase& c : kReadCases) {
    SCOPED_TRACE(c.name);
    if (c.error.empty()) {
      EXPECT_EQ(parse_goal_set(c.file), c.expected);
    } else {
      try {
        parse_goal_set(c.file);
        ADD_FAILURE() << "no error raised";
      } catch (const GoalValidationError& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
}

TEST(ReadGoalSet, ReadsTheFileAndFailsOnBadBytesOrNoFile) {
  // The process id in the folder name keeps test runs going at the same time from sharing files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("goal_sets_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    // The inner block destroys both streams, so their contents are flushed to disk before
    // read_goal_set opens the files.
    std::ofstream(dir / "good.md") << "# ===GOAL===\nship it\n";
    std::ofstream(dir / "bad.md") << "# ===GOAL===\nship \xFF it\n";
  }
  EXPECT_EQ(read_goal_set(dir / "good.md"), (Json{{"goals", {goal("ship it", false, 0)}}}));
  // The stray byte in bad.md makes the read fail with runtime_error rather than a
  // GoalValidationError.
  EXPECT_THROW(read_goal_set(dir / "bad.md"), std::runtime_error);
  try {
    read_goal_set(dir / "missing.md");
    ADD_FAILURE() << "no error raised";
  } catch (const std::system_error& e) {
    // A missing file surfaces as a system_error carrying the no-such-file code, not as a parse or
    // validation error.
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  std::filesystem::remove_all(dir);
}

// The checks run in a fixed order and the first one that fails gives the message. "blank text
// before bad complete" shows that text is checked before complete. Values are shown as None, bare
// numbers or single-quoted strings, and goals are numbered from 1 by list position.
TEST(ValidateGoalSet, FirstProblemWins) {
  struct Case {
    const char* name;
    Json goal_set;
    std::string error;
  };
  const Case kCases[] = {
      {"not a record", Json::array(), "the loaded result must be a dictionary"},
      {"no goals", Json::object(), "the loaded result is missing a 'goals' collection"},
      {"goals a record", {{"goals", Json::object()}}, "the 'goals' value must be a list"},
      {"goal not a record", {{"goals", {"x"}}}, "goal 1 must be a dictionary"},
      {"no text", {{"goals", {{{"complete", true}}}}}, "goal 1 is missing a 'text' field"},
      {"text a number", {{"goals", {{{"text", 3}}}}}, "goal 1 'text' must be a string"},
      {"blank text before bad complete",
       {{"goals", {{{"text", " \t"}, {"complete", 1}}}}},
       "goal 1 'text' must not be blank"},
      {"complete null",
       {{"goals", {{{"text", "a"}, {"complete", nullptr}}}}},
       "goal 1 has invalid 'complete' value None; expected a boolean"},
      {"complete 1",
       {{"goals", {{{"text", "a"}, {"complete", 1}}}}},
       "goal 1 has invalid 'complete' value 1; expected a boolean"},
      {"complete 'true' in the third goal",
       {{"goals", {{{"text", "a"}}, {{"text", "b"}}, {{"text", "c"}, {"complete", "true"}}}}},
       "goal 3 has invalid 'complete' value 'true'; expected a boolean"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A copy is taken because validate_goal_set takes a mutable reference and may change the
    // record in place.
    Json goal_set = c.goal_set;
    try {
      validate_goal_set(goal_set);
      ADD_FAILURE() << "no error raised";
    } catch (const GoalValidationError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

// A goal without "complete" gets false added. Unknown keys such as "extra", and a non-string
// "epic", pass through untouched.
TEST(ValidateGoalSet, DefaultsCompleteInPlaceAndKeepsOtherKeys) {
  Json goal_set = {{"goals", {{{"text", "a"}, {"extra", 1}}, {{"text", "b"}, {"complete", true}}}},
                   {"epic", 5}};
  Json& returned = validate_goal_set(goal_set);
  // The returned reference must be the argument itself, not a copy.
  EXPECT_EQ(&returned, &goal_set);
  EXPECT_EQ(goal_set, (Json{{"goals",
                             {{{"text", "a"}, {"extra", 1}, {"complete", false}},
                              {{"text", "b"}, {"complete", true}}}},
                            {"epic", 5}}));
}

}  // namespace
}  // namespace zemble
