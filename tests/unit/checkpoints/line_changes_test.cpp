/*
 * Checks calculate_line_changes, the lines removed plus lines added between two texts, against
 * values from a reference diff. Inputs are built as lists joined into text, and the cases cover
 * line-end differences, small edits, and long inputs where frequently repeated lines change what
 * can match.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zemble/checkpoints.hpp"

namespace zemble {
namespace {

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  // Puts "\n" between lines and none after the last one.
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

std::vector<std::string> repeat(const std::string& line, int n) { return std::vector<std::string>(n, line); }

// Expected values were computed once with Python's difflib.SequenceMatcher (autojunk on) as
// len(a) + len(b) - 2 * sum of the matching blocks' sizes.
TEST(LineChanges, SmallEditsMatchReference) {
  struct Case {
    const char* name;
    std::string before, after;
    std::size_t expected;
  } const kCases[] = {
      {"identical empty", "", "", 0},
      {"only line ends differ", "a\r\nb\r\n", "a\nb\n", 0},
      {"final line end", "a", "a\n", 0},
      {"new file of three lines", "", "x\ny\nz\n", 3},
      {"middle line replaced", "a\nb\nc\n", "a\nX\nc\n", 2},
      {"one line deleted", "a\nb\nc\n", "a\nc\n", 1},
      {"one line appended", "a\nb\nc\n", "a\nb\nc\nd\n", 1},
      {"everything deleted", "a\nb\nc\n", "", 3},
      {"trailing space", "a\nb\n", "a \nb\n", 2},
      {"two lines swapped", "a\nb\n", "b\na\n", 2},
      {"four lines reversed", "a\nb\nc\nd\n", "d\nc\nb\na\n", 6},
      {"other line boundaries", "a\x0b" "b\xE2\x80\xA8" "c", "a\nb\nc", 0},
  };
  // Each expected value is before lines + after lines - 2 × matched lines; for "four lines
  // reversed", 4 + 4 - 2 × 1 = 6, one line still matching.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(calculate_line_changes(c.before, c.after), c.expected);
  }
}

TEST(LineChanges, PopularLinesFollowReference) {
  // 199 lines each side: 199 + 199 - 2 × 198 = 2, with all "same" lines matched.
  auto a198 = repeat("same", 198);
  a198.push_back("a");
  auto b198 = repeat("same", 198);
  b198.insert(b198.begin(), "a");
  EXPECT_EQ(calculate_line_changes(join(a198), join(b198)), 2u);

  // At 201 lines autojunk applies and "same", with 200 occurrences, counts as popular, so only "a"
  // matches: 201 + 201 - 2 × 1 = 400.
  auto a200 = repeat("same", 200);
  a200.push_back("a");
  auto b200 = repeat("same", 200);
  b200.insert(b200.begin(), "a");
  EXPECT_EQ(calculate_line_changes(join(a200), join(b200)), 400u);

  // Every after-line popular: only growth from the window's start can match.
  std::vector<std::string> g1a, g1b;
  for (int i = 0; i < 300; ++i) g1a.push_back("v" + std::to_string(i * 7 % 13));
  for (int i = 0; i < 310; ++i) g1b.push_back("v" + std::to_string(i * 5 % 11));
  // 300 + 310 - 608 = 2, so exactly one line matches.
  EXPECT_EQ(calculate_line_changes(join(g1a), join(g1b)), 608u);

  // Braces and blank lines with scattered changes and insertions.
  std::vector<std::string> g2a, g2b;
  for (int i = 0; i < 400; ++i) g2a.push_back(i % 10 == 0 ? "}" : i % 10 == 5 ? "" : "code " + std::to_string(i));
  // 11 lines replaced (i = 0, 37, …, 370) and 8 inserted (i = 0, 53, …, 371): 400 + 408 - 2 × 389
  // = 30.
  for (int i = 0; i < 400; ++i) {
    g2b.push_back(i % 37 == 0 ? "changed " + std::to_string(i) : g2a[static_cast<std::size_t>(i)]);
    if (i % 53 == 0) g2b.push_back("new");
  }
  EXPECT_EQ(calculate_line_changes(join(g2a), join(g2b)), 30u);

  // A reversed run in the middle of unique lines.
  std::vector<std::string> g3a, g3b;
  for (int i = 0; i < 250; ++i) g3a.push_back("u" + std::to_string(i));
  g3b = g3a;
  std::reverse(g3b.begin() + 100, g3b.begin() + 140);
  // Reversing 40 lines leaves one of them matched: 250 + 250 - 2 × 211 = 78.
  EXPECT_EQ(calculate_line_changes(join(g3a), join(g3b)), 78u);
}

}  // namespace
}  // namespace zemble
