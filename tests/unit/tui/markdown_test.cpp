/*
 * Checks the Markdown renderer by rendering source at a given width and comparing each row's plain
 * text, or the style of the piece holding a word. Table-driven cases cover block layout, inline
 * styles, bordered tables with alignment, and tables that must shrink. The last test checks every
 * row against display_width. When the columns can shrink enough, it also checks that each table
 * row still ends in a right-hand border.
 */
#include "zemble/tui/markdown.hpp"
#include "zemble/tui/text_layout.hpp"

#include <gtest/gtest.h>

namespace zemble::tui {
namespace {

// Flattens each rendered row to its plain text, dropping styles, so whole layouts compare as
// vectors of strings.
std::vector<std::string> rows_of(std::string_view md, int width) {
  std::vector<std::string> out;
  for (const auto& r : render_markdown(md, width)) out.push_back(r.plain());
  return out;
}

// The style of the piece holding `text` in the rendered rows ("" when absent).
std::string style_of(std::string_view md, std::string_view text, int width = 40) {
  // Scans rows and then pieces in order and returns the style of the first piece containing the
  // text, so an earlier piece with the same word would win over a later one.
  for (const auto& r : render_markdown(md, width))
    for (const auto& p : r.pieces)
      if (p.text.find(text) != std::string::npos) return p.style;
  return "";
}

TEST(Markdown, BlocksBecomeRows) {
  // Blank rows between blocks are empty strings, not missing entries. Empty input still yields one
  // empty row.
  struct Case {
    const char* name;
    std::string md;
    int width;
    std::vector<std::string> rows;
  } const kCases[] = {
      {"paragraphs separated by one empty row", "one\ntwo\n\nthree", 40, {"one two", "", "three"}},
      {"heading then text", "# Title\nbody", 40, {"Title", "", "body"}},
      {"paragraph wraps", "alpha beta gamma", 11, {"alpha beta", "gamma"}},
      {"tight bullet list", "- a\n- b\n  - c", 40, {"• a", "• b", "  • c"}},
      {"ordered list keeps its start", "3. x\n4. y", 40, {"3. x", "4. y"}},
      {"list item wraps with hanging indent",
       "- alpha beta gamma",
       12,
       {"• alpha beta", "  gamma"}},
      {"code block keeps lines", "```\nint x;\n  y();\n```", 40, {"int x;", "  y();"}},
      {"block quote", "> quoted text", 40, {"▌ quoted text"}},
      {"rule", "a\n\n---\n\nb", 5, {"a", "", "─────", "", "b"}},
      {"link with address", "see [docs](https://x.io)", 40, {"see docs (https://x.io)"}},
      {"autolink shows once", "<https://x.io>", 40, {"https://x.io"}},
      {"hard break", "a  \nb", 40, {"a", "b"}},
      {"entities decoded", "a &amp; b &lt; c", 40, {"a & b < c"}},
      {"empty input", "", 40, {""}},
  };
  for (const auto& c : kCases) {
    // Each case is named through SCOPED_TRACE, so a mismatched row vector points at its case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows_of(c.md, c.width), c.rows);
  }
}

TEST(Markdown, InlineStyles) {
  EXPECT_EQ(style_of("some **bold** text", "bold"), "bold");
  EXPECT_EQ(style_of("some *it* text", "it"), "italic");
  EXPECT_EQ(style_of("use `code` here", "code"), "code");
  EXPECT_EQ(style_of("~~gone~~", "gone"), "strike");
  // The heading level decides the style. Level one adds underline to bold, and level two is bold
  // alone.
  EXPECT_EQ(style_of("# Big", "Big"), "bold underline");
  EXPECT_EQ(style_of("## Small", "Small"), "bold");
  // A link's style carries its target after the word link. Emphasis around the link is prefixed,
  // giving "bold link …".
  EXPECT_EQ(style_of("[docs](https://x.io)", "docs"), "link https://x.io");
  EXPECT_EQ(style_of("**[b](https://x.io)**", "b"), "bold link https://x.io");
}

TEST(Markdown, TableWithBordersAndAlignment) {
  // The alignment row's ---: right-aligns the second column, so d is padded on its left. Each
  // column is as wide as its longest cell plus one blank on each side, so ccc gives five cells and
  // bb gives four.
  auto rows = rows_of("| a | bb |\n|---|---:|\n| ccc | d |", 40);
  std::vector<std::string> expected = {
      "┌─────┬────┐", "│ a   │ bb │", "├─────┼────┤", "│ ccc │  d │", "└─────┴────┘",
  };
  EXPECT_EQ(rows, expected);
}

TEST(Markdown, WideTableShrinksAndWrapsCells) {
  // At width 14 the lone column gets 12 inner cells (10 of text between two blanks), so the body
  // cell wraps at blanks. Rows 0 to 2 are the top border, header and separator, so the body starts
  // at index 3.
  auto rows = render_markdown("| h |\n|---|\n| alpha beta gamma delta |", 14);
  std::vector<std::string> text;
  for (const auto& r : rows) text.push_back(r.plain());
  EXPECT_EQ(text.front(), "┌────────────┐");
  EXPECT_EQ(text[3], "│ alpha beta │");
  EXPECT_EQ(text[4], "│ gamma      │");
}

TEST(Markdown, TablesNeverDrawPastTheWidth) {
  // Builds a one-row table of `cols` columns headed h0, h1 and so on, with every body cell set to
  // `cell`.
  auto table = [](int cols, const std::string& cell) {
    std::string head = "|", rule = "|", body = "|";
    for (int c = 0; c < cols; ++c) {
      head += " h" + std::to_string(c) + " |";
      rule += "---|";
      body += " " + cell + " |";
    }
    return head + "\n" + rule + "\n" + body + "\n";
  };
  // Indents every line after the first by two blanks so the table continues a list item. The loop
  // stops once the newline found is the last character, so the table text, which ends in a
  // newline, gets no trailing indent.
  auto indent = [](std::string md) {
    for (std::size_t at = md.find('\n'); at + 1 < md.size(); at = md.find('\n', at + 1))
      md.insert(at + 1, "  ");
    return md;
  };
  struct Case {
    const char* name;
    std::string md;
    int width;
    bool whole;  // every border drawn (the columns could shrink enough)
  } const kCases[] = {
      {"twelve columns shrink to fit", table(12, "value text"), 60, true},
      {"wide characters keep two cells", table(12, "日本語"), 62, true},
      {"inside a list item", "- item\n\n  " + indent(table(12, "value")), 60, true},
      {"too many columns are cut", table(30, "x"), 60, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto rows = render_markdown(c.md, c.width);
    int table_rows = 0;
    for (const auto& r : rows) {
      const std::string text = r.plain();
      EXPECT_LE(display_width(text), c.width) << text;
      // Rows with neither a vertical bar nor a top-left corner are not table rows. The width check
      // above still applies to them.
      if (text.find("│") == std::string::npos && text.find("┌") == std::string::npos) continue;
      ++table_rows;
      // When the columns could shrink enough, each table row must end in a right-hand border
      // character, showing no column was cut off.
      if (c.whole) {
        EXPECT_TRUE(text.ends_with("│") || text.ends_with("┐") || text.ends_with("┤") ||
                    text.ends_with("┘"))
            << text;
      }
    }
    // At least the top border, header, separator, body and bottom border must show, even when
    // columns are cut.
    EXPECT_GE(table_rows, 5);
  }
}

}  // namespace
}  // namespace zemble::tui
