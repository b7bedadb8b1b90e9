#pragma once
// The in-memory screen that widgets draw into. The terminal backend copies it to the real screen;
// tests compare to_string() with an expected screen.
#include <string>
#include <string_view>
#include <vector>

#include "zemble/tui/style.hpp"

namespace zemble::tui {

struct Region {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  // The part of this region that lies inside `clip`.
  Region intersect(const Region& clip) const;
  bool operator==(const Region&) const = default;
};

// One cell: a grapheme cluster of display width 1 or 2. The cell right of a wide grapheme holds
// an empty text (a continuation) and is never drawn by itself.
struct Cell {
  std::string text = " ";
  Style style;
  bool operator==(const Cell&) const = default;
};

class CellGrid {
 public:
  CellGrid() = default;
  CellGrid(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  Cell& at(int x, int y) { return cells_[static_cast<size_t>(y * width_ + x)]; }
  const Cell& at(int x, int y) const { return cells_[static_cast<size_t>(y * width_ + x)]; }

  // Sets the style of every cell in `r` (clipped to the grid) to blanks in `style`.
  void fill(const Region& r, const Style& style);
  // Writes one grapheme of display width `w` (1 or 2) at (x, y) if it fits inside `clip`;
  // returns the width used (0 when it did not fit).
  int put(int x, int y, std::string_view grapheme, int w, const Style& style, const Region& clip);
  // Writes text (graphemes measured with utf8proc) from (x, y), clipped; returns the next x.
  int print(int x, int y, std::string_view text, const Style& style, const Region& clip);

  // The screen as text: rows joined by "\n", trailing blanks of each row removed.
  std::string to_string() const;
  // One row as text, trailing blanks removed.
  std::string row_text(int y) const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace zemble::tui
