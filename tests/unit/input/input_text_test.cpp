// The input pane's pure text rules: cursor/index conversions, history steps, paste placeholders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zemble/input_pane.hpp"

namespace zemble {
namespace {

using tui::CursorLocation;

// Each case is traced through the clamps. In "ab\ncd", (0,9) clamps the column to row 0's length,
// giving index 2. (5,0) clamps the row to the last row, which starts at 3. (-1,-4) clamps both to
// 0. Only "\n" starts a row, so in "a\r\nb" row 1 still starts at 3. Indices count code points,
// not bytes, so (1,1) after two non-ASCII characters and a newline is 4.
TEST(CursorIndex, LocationToIndexClampsRowAndColumn) {
  struct Case {
    std::u32string text;
    int row, col;
    std::size_t expected;
  };
  const Case kCases[] = {
      {U"ab\ncd", 1, 1, 4}, {U"ab\ncd", 0, 9, 2}, {U"ab\ncd", 5, 0, 3}, {U"ab\ncd", -1, -4, 0},
      {U"", 0, 0, 0},       {U"", 3, 3, 0},       {U"a\r\nb", 1, 0, 3}, {U"\u4e2d\u6587\nx", 1, 1, 4},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(index_from_location(c.text, c.row, c.col), c.expected) << c.row << "," << c.col;
  }
}

// Out-of-range indices clamp: 99 becomes the end {1,2} and -3 becomes {0,0}. Index 2 in "ab\ncd"
// is the newline itself, reported as column 2 of row 0. In "a\r\nb" the "\r" stays a column of row
// 0, so only index 3 moves to row 1.
TEST(CursorIndex, IndexToLocation) {
  struct Case {
    std::u32string text;
    long long index;
    CursorLocation expected;
  };
  const Case kCases[] = {
      {U"ab\ncd", 3, {1, 0}},  {U"ab\ncd", 2, {0, 2}}, {U"ab\ncd", 99, {1, 2}}, {U"ab\ncd", -3, {0, 0}},
      {U"ab\ncd", 4, {1, 1}},  {U"", 5, {0, 0}},       {U"a\r\nb", 2, {0, 2}},  {U"a\r\nb", 3, {1, 0}},
  };
  for (const auto& c : kCases) EXPECT_EQ(location_from_index(c.text, c.index), c.expected) << c.index;
}

TEST(CursorIndex, RoundTripsEveryIndex) {
  const std::u32string text = U"first\n\nthird line\r\n\u00e9t\u00e9\n";
  // The bound is inclusive, so the position after the trailing newline (an empty last row) is
  // checked too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    auto loc = location_from_index(text, static_cast<long long>(i));
    EXPECT_EQ(index_from_location(text, loc.row, loc.column), i);
  }
}

// Up from no selection picks the newest entry, size-1, and up at 0 stays at 0. Down from the
// newest entry gives nullopt, which leaves history, and down with no selection stays nullopt. An
// empty history gives nullopt both ways.
TEST(HistorySteps, UpAndDownIndices) {
  // (size, current index) -> up, down
  struct Case {
    std::size_t size;
    std::optional<std::size_t> index, up, down;
  };
  const Case kCases[] = {
      {0, std::nullopt, std::nullopt, std::nullopt},
      {3, std::nullopt, 2, std::nullopt},
      {3, 2, 1, std::nullopt},
      {3, 1, 0, 2},
      {3, 0, 0, 1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(compute_up_index(c.size, c.index), c.up);
    EXPECT_EQ(compute_down_index(c.size, c.index), c.down);
  }
}

// A trailing break adds no line ("a\n" is 1), "\r\n" counts once, and lone "\r", "\x0b", "\x0c",
// "\x1c", U+2028 and U+0085 each break a line.
TEST(PasteText, LineCountKeepsPythonLineBreaks) {
  struct Case {
    std::string text;
    std::size_t lines;
  };
  const Case kCases[] = {
      {"", 0},          {"a", 1},           {"a\n", 1},         {"a\nb", 2},         {"a\r\nb\r\n", 2},
      {"a\rb", 2},      {"a\x0b" "b\x0c" "c", 3}, {"a\x1c" "b", 2}, {"a\u2028b\u0085c", 3}, {"\n\n", 2},
      {"a\x85" "b", 1},  // a lone invalid byte is no line break
  };
  for (const auto& c : kCases) EXPECT_EQ(count_paste_lines(c.text), c.lines) << c.text;
}

// Restoring is recursive: #1's text holds #2's placeholder, which is expanded too, so "a [#1] b
// [#2]" becomes "a ONE TWO b TWO". Each repeat of a placeholder is replaced, and a near-miss
// spelling matches no key.
TEST(PasteText, PlaceholderAndRestore) {
  EXPECT_EQ(paste_placeholder(1, 21), "[paste #1, 21 lines]");
  const PastesMap pastes = {{"[paste #1, 30 lines]", "ONE [paste #2, 40 lines]"}, {"[paste #2, 40 lines]", "TWO"}};
  struct Case {
    const char* name;
    std::string text, expected;
  };
  const Case kCases[] = {
      {"no placeholders", "plain text", "plain text"},
      {"both", "a [paste #1, 30 lines] b [paste #2, 40 lines]", "a ONE TWO b TWO"},
      {"twice", "[paste #2, 40 lines][paste #2, 40 lines]", "TWOTWO"},
      {"damaged one stays as typed", "[paste #1, 30 line]", "[paste #1, 30 line]"},
  };
  for (const auto& c : kCases) EXPECT_EQ(restore_pasted_content(c.text, pastes), c.expected) << c.name;
}

}  // namespace
}  // namespace zemble
