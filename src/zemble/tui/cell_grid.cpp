/*
 * Implements the in-memory grid that widgets draw into. Every write is clipped to the grid and the
 * caller's clip. put keeps wide graphemes consistent: a wide grapheme fills its own cell plus an
 * empty-text continuation cell. print feeds graphemes through put, and row_text/to_string read the
 * grid back as text.
 */
#include "zemble/tui/cell_grid.hpp"

#include <algorithm>

#include "zemble/tui/text_layout.hpp"

namespace zemble::tui {

Region Region::intersect(const Region& clip) const {
  int x0 = std::max(x, clip.x), y0 = std::max(y, clip.y);
  int x1 = std::min(right(), clip.right()), y1 = std::min(bottom(), clip.bottom());
  // Regions that do not overlap give a zero-size region, so loops over it run no times.
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

CellGrid::CellGrid(int width, int height)
    : width_(std::max(0, width)),
      height_(std::max(0, height)),
      cells_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {}

void CellGrid::fill(const Region& r, const Style& style) {
  Region c = r.intersect({0, 0, width_, height_});
  for (int y = c.y; y < c.bottom(); ++y)
    for (int x = c.x; x < c.right(); ++x) at(x, y) = Cell{" ", style};
}

int CellGrid::put(int x, int y, std::string_view grapheme, int w, const Style& style,
                  const Region& clip) {
  Region c = clip.intersect({0, 0, width_, height_});
  if (y < c.y || y >= c.bottom()) return 0;
  if (w == 0) {
    // A zero-width mark joins the grapheme before it.
    if (x - 1 >= c.x && x - 1 < c.right()) {
      Cell& prev = at(x - 1, y);
      // If the previous cell is a continuation, the mark joins the wide grapheme two cells to the
      // left.
      if (prev.text.empty() && x - 2 >= c.x)
        at(x - 2, y).text.append(grapheme);
      else
        prev.text.append(grapheme);
    }
    return 0;
  }
  if (x < c.x || x + w > c.right()) return 0;
  // Overwriting half of a wide grapheme leaves a blank in its other half.
  Cell& first = at(x, y);
  // Writing over a continuation cell blanks the wide grapheme it belonged to. For example, a wide
  // grapheme at x=4 that is overwritten at x=5 leaves cell 4 as " ".
  if (first.text.empty() && x > 0) at(x - 1, y).text = " ";
  int last = x + w - 1;
  if (last + 1 < width_ && at(last + 1, y).text.empty()) at(last + 1, y).text = " ";
  first = Cell{std::string(grapheme), style};
  if (w == 2) at(x + 1, y) = Cell{"", style};
  return w;
}

int CellGrid::print(int x, int y, std::string_view text, const Style& style, const Region& clip) {
  for (const auto& g : graphemes(text)) {
    if (g.width == 0) {
      put(x, y, g.text, 0, style, clip);
      continue;
    }
    // Printing stops at the first grapheme that crosses the clip instead of skipping it.
    if (x + g.width > clip.right()) break;
    put(x, y, g.text, g.width, style, clip);
    x += g.width;
  }
  return x;
}

std::string CellGrid::row_text(int y) const {
  std::string row;
  for (int x = 0; x < width_; ++x) row += at(x, y).text;
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

std::string CellGrid::to_string() const {
  std::string out;
  for (int y = 0; y < height_; ++y) {
    if (y) out.push_back('\n');
    out += row_text(y);
  }
  return out;
}

}  // namespace zemble::tui
