/*
 * Turns collected Markdown table cells into bordered rows. Each column's natural width and its
 * widest grapheme are measured first. While the table is too wide, the widest column that can
 * still shrink gives up one cell. Each cell is then wrapped into its column and padded by its
 * alignment. Header rows are drawn bold, with a separator after them.
 */
#include "zemble/tui/markdown_table.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "zemble/tui/text_layout.hpp"

namespace zemble::tui {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(s);
  return out;
}

}  // namespace

std::vector<StyledText> layout_table(const TableCells& table, int width) {
  std::vector<StyledText> out;
  std::size_t cols = table.align.size();
  // The column count is the largest of the alignment count and every row's length; short rows get
  // empty cells.
  for (const auto& r : table.rows) cols = std::max(cols, r.size());
  if (cols == 0) return out;
  width = std::max(1, width);
  std::vector<int> widths(cols, 1);
  std::vector<int> narrowest(cols, 1);  // a column never gets narrower than its widest grapheme
  for (const auto& r : table.rows)
    for (std::size_t c = 0; c < r.size(); ++c)
      for (const auto& line : wrap_styled(r[c], 100000, 0, false)) {
        const std::string text = line.plain();
        widths[c] = std::max(widths[c], display_width(text));
        for (const auto& g : graphemes(text)) narrowest[c] = std::max(narrowest[c], g.width);
      }
  // Borders and one blank each side of a cell take 3 cells per column, plus the last border.
  int avail = width - static_cast<int>(cols) * 3 - 1;
  auto total = [&] {
    int t = 0;
    for (int w : widths) t += w;
    return t;
  };
  // Example: width 19 with 2 columns leaves avail = 19 - 6 - 1 = 12. Widths {10, 4} total 14, so
  // column 0 shrinks to 9 and then to 8, and the total is 12.
  while (total() > avail) {
    // The widest column that can still shrink gives up one cell.
    std::size_t pick = cols;
    for (std::size_t c = 0; c < cols; ++c)
      if (widths[c] > narrowest[c] && (pick == cols || widths[c] > widths[pick])) pick = c;
    // No column can shrink any further, so the table stays too wide and is cut at the end.
    if (pick == cols) break;
    --widths[pick];
  }
  auto border = [&](std::string_view l, std::string_view m, std::string_view r) {
    std::string s(l);
    for (std::size_t c = 0; c < cols; ++c) {
      // Each column's border spans its width plus the blank on each side.
      s += repeat("─", widths[c] + 2);
      s += c + 1 < cols ? m : r;
    }
    out.push_back(StyledText(s, "dim"));
  };
  border("┌", "┬", "┐");
  for (std::size_t ri = 0; ri < table.rows.size(); ++ri) {
    const auto& r = table.rows[ri];
    bool head = ri < table.head_rows;
    std::vector<std::vector<StyledText>> cells(cols);
    std::size_t height = 1;
    for (std::size_t c = 0; c < cols; ++c) {
      StyledText cell = c < r.size() ? r[c] : StyledText();
      if (head)
        for (auto& p : cell.pieces) p.style = p.style == "default" ? "bold" : "bold " + p.style;
      cells[c] = wrap_styled(cell, widths[c], 0, true);
      height = std::max(height, cells[c].size());
    }
    for (std::size_t line = 0; line < height; ++line) {
      StyledText row("│", "dim");
      for (std::size_t c = 0; c < cols; ++c) {
        StyledText piece = line < cells[c].size() ? cells[c][line] : StyledText();
        int pad = std::max(0, widths[c] - display_width(piece.plain()));
        CellAlign a = c < table.align.size() ? table.align[c] : CellAlign::Left;
        // Example: column width 7 and text 3 wide gives pad 4. Right alignment puts all 4 blanks
        // on the left, center puts 2 on each side, and left puts them all on the right, each plus
        // the one-cell margin.
        int left = a == CellAlign::Right ? pad : (a == CellAlign::Center ? pad / 2 : 0);
        row.append(std::string(static_cast<std::size_t>(left + 1), ' '));
        for (auto& p : piece.pieces) row.append(p.text, p.style);
        row.append(std::string(static_cast<std::size_t>(pad - left + 1), ' '));
        row.append("│", "dim");
      }
      out.push_back(std::move(row));
    }
    // The separator follows the last header row only if body rows follow it.
    if (head && ri + 1 == table.head_rows && ri + 1 < table.rows.size()) border("├", "┼", "┤");
  }
  border("└", "┴", "┘");
  // Too many columns for the width even at their narrowest: the right side is cut off.
  if (static_cast<int>(cols) * 3 + 1 + total() > width)
    for (auto& row : out) row = wrap_styled(row, width, 0, false).front();
  return out;
}

}  // namespace zemble::tui
