/*
 * Keeps a scrolling log of styled or Markdown entries without laying them all out. Text is packed
 * into large byte blocks with per-piece style ids, and each entry gets a row height estimated from
 * its measured line widths. A Fenwick tree (RowIndex) keeps prefix sums of those heights. Laying
 * out an entry when it is drawn or walked over replaces its estimate with the exact height and
 * corrects the tree. The view is an Anchor (an entry and a row within it), or the end while
 * follow_ is set.
 */
#include "zemble/tui/rich_log.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "zemble/tui/markdown.hpp"
#include "zemble/tui/text_layout.hpp"
#include "zemble/tui/utf8.hpp"

namespace zemble::tui {
namespace {

// The size reserved for each text block. A larger entry gets a block reserved to its own size.
constexpr std::size_t kBlockBytes = std::size_t{1} << 18;
// Laid-out entries kept beyond those in view.
constexpr std::size_t kKeptEntries = 256;
// Scrolls longer than this jump through the row index instead of laying out every entry passed.
constexpr long kWalkRows = 2000;

// The lowest set bit of i. Example: 12 gives 4.
std::size_t low_bit(std::size_t i) { return i & (~i + 1); }

// Appends the display width of each line of `text` to `out`, about as wrapping counts it: tabs run
// to the next multiple of 8, control characters take no cell (joined emoji may count too wide).
void measure_lines(std::string_view text, std::vector<std::uint32_t>& out) {
  // Example: "ab\tc\n" reaches column 2, the tab goes to 8 and c to 9. The newline records 9, and
  // the trailing empty line records 0.
  std::uint32_t col = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t cp = utf8_next(text, i);
      // Code points below 0xa0 take no cell, and negative widths from utf8proc count as 0.
      if (cp >= 0xa0)
        col += static_cast<std::uint32_t>(
            std::max(0, utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp))));
      continue;
    }
    if (c == '\n') {
      out.push_back(col);
      col = 0;
    } else if (c == '\t') {
      col += 8 - col % 8;
    } else if (c >= 0x20 && c != 0x7f) {
      ++col;
    }
    ++i;
  }
  out.push_back(col);
}

}  // namespace

// --- RowIndex ---

void RichLog::RowIndex::assign(const std::vector<Entry>& entries) {
  // Builds the tree in one pass: each node, once complete, adds its sum to its parent. Example:
  // heights {2,3,1} give tree {2,5,1}, and before(3) = 1 + 5 = 6.
  tree_.assign(entries.size(), 0);
  total_ = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    tree_[i] += entries[i].height;
    total_ += entries[i].height;
    std::size_t parent = i + low_bit(i + 1);
    if (parent < tree_.size()) tree_[parent] += tree_[i];
  }
}

void RichLog::RowIndex::push(long height) {
  // A new node at 1-based position i covers entries (i - low_bit(i), i]. Its sum is the height
  // plus the child nodes j. Example: with i = 4 it adds tree[2] and tree[1].
  std::size_t i = tree_.size() + 1;  // 1-based position of the new entry
  long sum = height;
  for (std::size_t j = i - 1; j > i - low_bit(i); j -= low_bit(j)) sum += tree_[j - 1];
  tree_.push_back(sum);
  total_ += height;
}

void RichLog::RowIndex::add(std::size_t entry, long delta) {
  // Updates the entry's node and every node that covers it.
  for (std::size_t i = entry + 1; i <= tree_.size(); i += low_bit(i)) tree_[i - 1] += delta;
  total_ += delta;
}

// Returns the total height of the entries before `entry`. Values past the end count all entries.
long RichLog::RowIndex::before(std::size_t entry) const {
  long sum = 0;
  for (std::size_t i = std::min(entry, tree_.size()); i > 0; i -= low_bit(i)) sum += tree_[i - 1];
  return sum;
}

// Binary descent finds the longest prefix whose height is at most `row`; the entry after that
// prefix contains `row`. A row past the total maps to the last entry.
std::size_t RichLog::RowIndex::entry_at(long row) const {
  if (tree_.empty()) return 0;
  std::size_t pos = 0;
  std::size_t step = 1;
  while (step * 2 <= tree_.size()) step *= 2;
  for (; step > 0; step /= 2) {
    if (pos + step <= tree_.size() && tree_[pos + step - 1] <= row) {
      pos += step;
      row -= tree_[pos - 1];
    }
  }
  return std::min(pos, tree_.size() - 1);
}

// --- storage and layout ---

RichLog::RichLog(std::string id, bool wrap, bool auto_scroll)
    : Widget(std::move(id)), wrap_(wrap), auto_scroll_(auto_scroll) {
  styles().height_mode = HeightMode::Fill;
}

std::uint32_t RichLog::style_id(const std::string& name) {
  // Interns style names; an id is the name's index in style_names_.
  if (auto it = style_ids_.find(name); it != style_ids_.end()) return it->second;
  auto id = static_cast<std::uint32_t>(style_names_.size());
  style_names_.push_back(name);
  style_ids_.emplace(name, id);
  return id;
}

void RichLog::store(const StyledText& text, bool markdown) {
  std::size_t size = 0;
  for (const auto& p : text.pieces) size += p.text.size();
  // An entry never spans blocks; a new block starts when the current one cannot take the whole
  // entry within its reservation.
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < size) {
    blocks_.emplace_back();
    blocks_.back().reserve(std::max(kBlockBytes, size));
  }
  std::string& block = blocks_.back();
  Entry e;
  e.block = static_cast<std::uint32_t>(blocks_.size() - 1);
  e.offset = static_cast<std::uint32_t>(block.size());
  e.size = static_cast<std::uint32_t>(size);
  e.markdown = markdown;
  e.first_piece = static_cast<std::uint32_t>(pieces_.size());
  for (const auto& p : text.pieces) {
    block.append(p.text);
    // Markdown entries keep no pieces, since lay_out renders them from the text again. Piece ends
    // are offsets from the entry's start. Example: "ab" and "cde" give ends 2 and 5.
    if (!markdown)
      pieces_.push_back({static_cast<std::uint32_t>(block.size() - e.offset), style_id(p.style)});
  }
  e.piece_count = static_cast<std::uint32_t>(pieces_.size() - e.first_piece);
  e.first_line = static_cast<std::uint32_t>(line_widths_.size());
  measure_lines(std::string_view(block).substr(e.offset, size), line_widths_);
  e.line_count = static_cast<std::uint32_t>(line_widths_.size() - e.first_line);
  // The height is only an estimate until rows_of() lays the entry out.
  e.height = estimate(e, width_);
  entries_.push_back(e);
  index_.push(e.height);
}

int RichLog::estimate(const Entry& e, int width) const {
  // Unwrapped plain text takes one row per line.
  if (!wrap_ && !e.markdown) return static_cast<int>(e.line_count);
  long rows = 0;
  for (std::uint32_t k = 0; k < e.line_count; ++k) {
    long w = line_widths_[e.first_line + k];
    // Each line takes ceil(w / width) rows, and an empty line takes one. Example: 25 cells at
    // width 10 take 3 rows. Markdown structure is not counted.
    rows += w <= width ? 1 : (w + width - 1) / width;
  }
  return static_cast<int>(std::clamp(rows, 1L, static_cast<long>(INT_MAX / 2)));
}

std::vector<StyledText> RichLog::lay_out(const Entry& e) const {
  std::string_view text = std::string_view(blocks_[e.block]).substr(e.offset, e.size);
  if (e.markdown) return render_markdown(text, width_);
  StyledText styled;
  std::uint32_t start = 0;
  for (std::uint32_t k = 0; k < e.piece_count; ++k) {
    const Piece& p = pieces_[e.first_piece + k];
    styled.pieces.push_back(
        {std::string(text.substr(start, p.end - start)), style_names_[p.style]});
    start = p.end;
  }
  return wrap_styled(styled, width_, 0, wrap_);
}

const std::vector<StyledText>& RichLog::rows_of(std::size_t entry) {
  // Laying out an entry corrects the index by the difference between its exact and estimated
  // height, and marks the height exact.
  if (auto it = laid_out_.find(entry); it != laid_out_.end()) return it->second;
  Entry& e = entries_[entry];
  auto rows = lay_out(e);
  auto h = static_cast<std::int32_t>(rows.size());
  if (h != e.height) index_.add(entry, h - e.height);
  e.height = h;
  e.exact = true;
  return laid_out_.emplace(entry, std::move(rows)).first->second;
}

int RichLog::height_of(std::size_t entry) {
  const Entry& e = entries_[entry];
  // Lays the entry out if its height is still estimated.
  return e.exact ? e.height : static_cast<int>(rows_of(entry).size());
}

// --- the view ---

long RichLog::rows_from(Anchor a, long limit) {
  // Counts rows from the anchor to the end, stopping once `limit` is reached. Every entry it
  // passes gets laid out.
  long n = height_of(a.entry) - a.row;
  for (std::size_t i = a.entry + 1; i < entries_.size() && n < limit; ++i) n += height_of(i);
  return n;
}

RichLog::Anchor RichLog::end_anchor() {
  // Walks back from the last entry until a view's worth of rows is found. Example: heights {5,3}
  // with view 6 give {0, 2}. A log shorter than the view gives the top.
  long need = view_height_;
  for (std::size_t i = entries_.size(); i > 0; --i) {
    int h = height_of(i - 1);
    if (h >= need) return {i - 1, static_cast<int>(h - need)};
    need -= h;
  }
  return {};
}

RichLog::Anchor RichLog::current() {
  if (entries_.empty()) return {};
  if (follow_) return end_anchor();
  Anchor a = top_;
  a.entry = std::min(a.entry, entries_.size() - 1);
  a.row = std::clamp(a.row, 0, height_of(a.entry) - 1);
  // If less than a view of rows lies below the anchor, the view snaps to the end instead of
  // showing empty space.
  if (rows_from(a, view_height_) < view_height_) return end_anchor();
  return a;
}

RichLog::Anchor RichLog::walk(Anchor a, long rows) {
  if (std::labs(rows) > kWalkRows) {
    // Long jumps use the index, which still holds estimates for unvisited entries. The target is
    // clamped to rows 0 .. total - 1.
    long target = std::clamp(index_.before(a.entry) + a.row + rows, 0L, index_.total() - 1);
    std::size_t entry = index_.entry_at(target);
    long row = target - index_.before(entry);
    return {entry, static_cast<int>(std::clamp(row, 0L, static_cast<long>(height_of(entry) - 1)))};
  }
  while (rows > 0) {
    long left = height_of(a.entry) - 1 - a.row;  // rows below the anchor inside its entry
    if (rows <= left) {
      a.row += static_cast<int>(rows);
      break;
    }
    // At the last entry, the walk stops on its last row.
    if (a.entry + 1 >= entries_.size()) {
      a.row += static_cast<int>(left);
      break;
    }
    rows -= left + 1;
    ++a.entry;
    a.row = 0;
  }
  while (rows < 0) {
    if (a.row >= -rows) {
      a.row += static_cast<int>(rows);
      break;
    }
    if (a.entry == 0) {
      a.row = 0;
      break;
    }
    // Steps to the previous entry's last row, which uses up a.row + 1 rows.
    rows += a.row + 1;
    --a.entry;
    a.row = height_of(a.entry) - 1;
  }
  return a;
}

// Includes estimated heights.
std::size_t RichLog::row_count() const { return static_cast<std::size_t>(index_.total()); }

std::vector<StyledText> RichLog::rows() const {
  std::vector<StyledText> out;
  // Lays out every entry afresh, without the cache.
  for (const auto& e : entries_)
    for (auto& r : lay_out(e)) out.push_back(std::move(r));
  return out;
}

std::size_t RichLog::scroll_offset() {
  Anchor a = current();
  return static_cast<std::size_t>(index_.before(a.entry) + a.row);
}

bool RichLog::at_end() {
  if (follow_ || entries_.empty()) return true;
  // A limit of view_height_ + 1 lets counting stop as soon as the view is known to be overfull.
  return rows_from(current(), view_height_ + 1) <= view_height_;
}

void RichLog::write_entry(const StyledText& text, bool markdown) {
  // The decision is made before storing, while the view still ends where it did.
  bool scroll = auto_scroll_ && at_end();
  if (!scroll && follow_) {
    // The view stays on the rows it shows now.
    top_ = current();
    follow_ = false;
  }
  store(text, markdown);
  // Follows the end again so the new entry shows.
  if (scroll) follow_ = true;
  refresh();
}

void RichLog::write(const StyledText& text) { write_entry(text, false); }

void RichLog::write_markdown(std::string markdown) {
  write_entry(StyledText(std::move(markdown)), true);
}

void RichLog::clear() {
  entries_ = {};
  blocks_ = {};
  pieces_ = {};
  style_names_ = {};
  style_ids_ = {};
  line_widths_ = {};
  laid_out_ = {};
  index_.clear();
  top_ = {};
  follow_ = true;
  refresh();
}

void RichLog::scroll_by(long rows) {
  if (!entries_.empty()) {
    // After moving, follow_ is cleared so at_end() measures from top_, and it is set again if the
    // view reached the end.
    top_ = walk(current(), rows);
    follow_ = false;
    follow_ = at_end();
  }
  refresh();
}

void RichLog::scroll_page(int pages) {
  // A page keeps one row of overlap. Example: a view of 20 rows scrolls 19.
  scroll_by(static_cast<long>(pages) * std::max(1, view_height_ - 1));
}

void RichLog::scroll_to_end() {
  follow_ = true;
  refresh();
}

void RichLog::scroll_to_start() {
  top_ = {};
  follow_ = false;
  follow_ = at_end();
  refresh();
}

void RichLog::wrap_to(int width) {
  width = std::max(1, width);
  if (width == width_) return;
  // The entry at the top of the view stays there, at the same share of its rows.
  Anchor top = follow_ ? Anchor{} : current();
  double share = entries_.empty() || follow_
                     ? 0.0
                     : static_cast<double>(top.row) / static_cast<double>(height_of(top.entry));
  width_ = width;
  laid_out_.clear();
  for (auto& e : entries_) {
    e.height = estimate(e, width_);
    e.exact = false;
  }
  // Rebuilds the index from the fresh estimates.
  index_.assign(entries_);
  if (!follow_ && !entries_.empty()) {
    int h = height_of(top.entry);
    top_ = {top.entry, std::min(h - 1, static_cast<int>(share * h))};
  }
}

bool RichLog::handle_default_key(KeyEvent& event) {
  const std::string& k = event.key;
  if (k == "pageup")
    scroll_page(-1);
  else if (k == "pagedown")
    scroll_page(1);
  else if (k == "ctrl+home")
    scroll_to_start();
  else if (k == "ctrl+end")
    scroll_to_end();
  else
    return false;
  return true;
}

bool RichLog::on_wheel(int lines) {
  scroll_by(lines);
  return true;
}

int RichLog::content_height(int content_width) const {
  long n = 0;
  // At the laid-out width the index total is used; any other width sums estimates without laying
  // anything out.
  if (std::max(1, content_width) == width_) {
    n = index_.total();
  } else {
    for (const auto& e : entries_) n += estimate(e, std::max(1, content_width));
  }
  return static_cast<int>(std::min(n, static_cast<long>(INT_MAX)));
}

void RichLog::render_content(CellGrid& grid, const Region& content, const Style& base) {
  // Rewrapping first makes the heights match the width being drawn.
  wrap_to(content.width);
  view_height_ = std::max(1, content.height);
  if (entries_.empty()) return;
  Anchor a = current();
  // Stores the clamped or snapped anchor, so the next call starts from it.
  if (!follow_) top_ = a;
  std::size_t entry = a.entry;
  std::size_t row = static_cast<std::size_t>(a.row);
  for (int y = 0; y < content.height && entry < entries_.size(); ++entry, row = 0) {
    const auto& rows = rows_of(entry);
    for (; row < rows.size() && y < content.height; ++row, ++y) {
      int x = content.x;
      for (const auto& piece : rows[row].pieces)
        x = grid.print(x, content.y + y, piece.text, base.merged(parse_style(piece.style)),
                       content);
    }
  }
  // Keep the laid-out entries in view; drop the rest once there are many.
  if (laid_out_.size() > kKeptEntries) {
    // `entry` is now one past the last entry drawn, so only the entries in view keep their layout.
    std::erase_if(laid_out_,
                  [&](const auto& kv) { return kv.first < a.entry || kv.first >= entry; });
  }
}

}  // namespace zemble::tui
