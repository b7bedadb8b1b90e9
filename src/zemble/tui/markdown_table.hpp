#pragma once
// Lays out a Markdown table as bordered rows (helper of markdown.cpp).
#include <cstddef>
#include <vector>

#include "zemble/tui/styled_text.hpp"

namespace zemble::tui {

enum class CellAlign { Left, Center, Right };

struct TableCells {
  std::vector<std::vector<StyledText>> rows;  // cells of each row; rows may be short
  std::vector<CellAlign> align;               // per column; missing columns are Left
  std::size_t head_rows = 0;                  // the first rows are the header (shown bold)
};

// Rows of at most `width` cells: columns take their content's width, the widest shrinks first
// (down to its widest character), and cell text wraps inside its column. A table that still does
// not fit is cut at `width`.
std::vector<StyledText> layout_table(const TableCells& table, int width);

}  // namespace zemble::tui
