/*
 * Tests the text layout helpers. display_width counts terminal cells, and graphemes keeps
 * combining marks with their base. wrap_styled breaks styled text into rows by cells, with an
 * optional hanging indent or cutting instead of wrapping. sanitize_text replaces invalid UTF-8. A
 * seeded random test mixes wide, combining, tab, newline and invalid parts to check that no row
 * exceeds the width.
 */
#include "zemble/tui/text_layout.hpp"

#include <gtest/gtest.h>

namespace zemble::tui {
namespace {

// `hang` indents continuation rows. wrap=false cuts each line at the width instead of folding it.
std::vector<std::string> plain_rows(const StyledText& t, int width, int hang = 0,
                                    bool wrap = true) {
  std::vector<std::string> out;
  for (const auto& r : wrap_styled(t, width, hang, wrap)) out.push_back(r.plain());
  return out;
}

TEST(DisplayWidth, CountsCellsNotBytes) {
  // Precomposed and combining é both take one cell, while CJK characters and the emoji take two.
  struct Case {
    const char* name;
    std::string text;
    int width;
  } const kCases[] = {
      {"ascii", "hello", 5},
      {"accented precomposed", "café", 4},
      {"combining accent", "cafe\xcc\x81", 4},
      {"wide cjk", "中文", 4},
      {"emoji", "🤘", 2},
      {"mixed", "a中b", 4},
      {"empty", "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(display_width(c.text), c.width);
  }
}

TEST(Graphemes, CombiningMarksStayWithTheirBase) {
  auto g = graphemes("e\xcc\x81x");
  ASSERT_EQ(g.size(), 2u);
  // The combining acute joins the preceding e in one grapheme of width 1.
  EXPECT_EQ(g[0].text, "e\xcc\x81");
  EXPECT_EQ(g[0].width, 1);
  EXPECT_EQ(g[1].text, "x");
}

TEST(Wrap, BreaksAtBlanksByDisplayWidth) {
  // The blank at a break is dropped, and a word longer than the width folds mid-word. A wide
  // character moves whole to the next row, so "a中文" at width 2 gives three rows. A tab advances to
  // the next multiple of eight, and ESC and \r are removed while the text after them stays.
  struct Case {
    const char* name;
    std::string text;
    int width;
    std::vector<std::string> rows;
  } const kCases[] = {
      {"fits", "hello world", 11, {"hello world"}},
      {"breaks at blank", "hello world", 8, {"hello", "world"}},
      {"long word folds", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"long word starts on new row", "ab abcdefgh", 4, {"ab", "abcd", "efgh"}},
      {"wide characters count two", "中文中文中", 4, {"中文", "中文", "中"}},
      {"wide character never split", "a中文", 2, {"a", "中", "文"}},
      {"combining marks take no cell",
       "e\xcc\x81"
       "e\xcc\x81"
       "e\xcc\x81",
       2,
       {"e\xcc\x81"
        "e\xcc\x81",
        "e\xcc\x81"}},
      {"emoji wide", "🤘🤘🤘", 5, {"🤘🤘", "🤘"}},
      {"explicit line breaks", "a\nb\n\nc", 10, {"a", "b", "", "c"}},
      {"empty text gives one row", "", 10, {""}},
      {"leading indent kept", "  indented text", 20, {"  indented text"}},
      {"tabs expand to eight", "a\tb", 20, {"a       b"}},
      {"control characters dropped", "a\x1b[31mb\rc", 20, {"a[31mbc"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plain_rows(StyledText(c.text), c.width), c.rows);
  }
}

TEST(Wrap, KeepsStylesAcrossPiecesAndRows) {
  StyledText t;
  t.append("red words ", "red").append("green", "green");
  // At width 9 the break falls at the blank ending the red piece. Each row keeps one piece with
  // its own style, and the trailing blank is dropped.
  auto rows = wrap_styled(t, 9);
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].pieces.size(), 1u);
  EXPECT_EQ(rows[0].pieces[0].text, "red words");
  EXPECT_EQ(rows[0].pieces[0].style, "red");
  ASSERT_EQ(rows[1].pieces.size(), 1u);
  EXPECT_EQ(rows[1].pieces[0].text, "green");
  EXPECT_EQ(rows[1].pieces[0].style, "green");
}

TEST(Wrap, HangingIndentAndNoWrap) {
  EXPECT_EQ(plain_rows(StyledText("one two three"), 8, 2),
            (std::vector<std::string>{"one two", "  three"}));
  // With wrapping off, the first line is cut to four cells and its rest is lost, while the next
  // line starts a fresh row.
  EXPECT_EQ(plain_rows(StyledText("abcdefgh\nxy"), 4, 0, false),
            (std::vector<std::string>{"abcd", "xy"}));
}

TEST(Sanitize, ReplacesInvalidBytes) {
  // 0xff is not valid UTF-8 and becomes the replacement character U+FFFD, bytes EF BF BD.
  EXPECT_EQ(sanitize_text("a\xff"
                          "b"),
            "a\xef\xbf\xbd"
            "b");
}

}  // namespace
}  // namespace zemble::tui

namespace zemble::tui {
namespace {

TEST(Wrap, RowsNeverExceedTheWidthForMixedText) {
  const char* const kParts[] = {"a",         "bc ", " ",     "中",  "🤘",
                                "e\xcc\x81", "\t",  "word ", "x\n", "\xff"};
  // A fixed seed and linear congruential step make the 300 random texts the same on every run.
  unsigned seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    int n = static_cast<int>(next() % 40);
    for (int i = 0; i < n; ++i) text += kParts[next() % std::size(kParts)];
    // Widths run from 2 to 13, so a wide character always fits a row on its own.
    int width = 2 + static_cast<int>(next() % 12);
    for (const auto& row : wrap_styled(StyledText(text), width)) {
      SCOPED_TRACE(text);
      EXPECT_LE(display_width(row.plain()), width);
    }
  }
}

}  // namespace
}  // namespace zemble::tui
