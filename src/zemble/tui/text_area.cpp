/*
 * Edits multi-line text held as one UTF-32 string per line, with the cursor given as a line and a
 * code-point column. Incoming text is normalised (CR and CRLF become LF) and split at LF, so no
 * stored line holds a line break, and each edit then calls refresh. Drawing wraps each line with
 * row_starts at the content width and moves top_line_ so the cursor's visual row is shown;
 * content_height counts the same wrapped rows. Vertical moves keep goal_column_ so the column
 * survives passing through shorter lines.
 */
#include "zemble/tui/text_area.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "zemble/tui/utf8.hpp"

namespace zemble::tui {
namespace {

int cp_width(char32_t cp) {
  // C0 and C1 control characters take no cells; utf8proc gives the width of the rest, e.g. 2 for
  // wide CJK.
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return 0;
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
}

bool is_word(char32_t c) {
  if (c < 0x80) return std::isalnum(static_cast<int>(c)) || c == '_';
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat <= UTF8PROC_CATEGORY_NO;  // letters, marks and numbers
}

// Where each visual row of `line` starts, wrapping at blanks when a row overflows `width`.
std::vector<int> row_starts(const std::u32string& line, int width) {
  // starts[0] is always 0, so even an empty line takes one row.
  std::vector<int> starts{0};
  int w = 0;
  int last_blank = -1;
  int start = 0;
  for (int i = 0; i < static_cast<int>(line.size()); ++i) {
    int cw = cp_width(line[static_cast<std::size_t>(i)]);
    // E.g. "ab cd ef" at width 5: the blank at index 5 would be the sixth cell, so the next row
    // starts at 6, giving "ab cd " and "ef".
    if (w + cw > width && line[static_cast<std::size_t>(i)] == ' ') {
      // A blank that overflows ends its row (hanging past the edge, like a typed line break).
      starts.push_back(i + 1);
      start = i + 1;
      w = 0;
      last_blank = -1;
      continue;
    }
    // Breaks after the row's last blank, or mid-word when there is none; e.g. "abc defg" at width
    // 5 breaks at 4, giving "abc " and "defg", and w is recounted for the carried "d". A row's
    // first character is never moved, so one wider than the width stays and overflows.
    if (w + cw > width && i > start) {
      int brk = (last_blank >= start && last_blank + 1 < i + 1) ? last_blank + 1 : i;
      if (brk <= start) brk = i;
      starts.push_back(brk);
      start = brk;
      w = 0;
      for (int k = start; k < i; ++k) w += cp_width(line[static_cast<std::size_t>(k)]);
      last_blank = -1;
    }
    if (line[static_cast<std::size_t>(i)] == ' ') last_blank = i;
    w += cw;
  }
  return starts;
}

// Lone CR and CRLF both become a single LF.
std::u32string normalise(std::string_view text) {
  std::u32string s = utf8_decode(text);
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

TextArea::TextArea(std::string id, std::string_view text) : Widget(std::move(id)) {
  set_can_focus(true);
  styles().height_mode = HeightMode::Auto;
  styles().min_height = 1;
  if (!text.empty()) set_text(text);
}

std::string TextArea::text() const {
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) out.push_back('\n');
    for (char32_t c : lines_[i]) utf8_append(out, c);
  }
  return out;
}

std::string TextArea::line(int row) const {
  row = std::clamp(row, 0, line_count() - 1);
  return utf8_encode(lines_[static_cast<std::size_t>(row)]);
}

// Splitting always yields at least one line: "" gives one empty line, and "a\n" gives "a" and "".
void TextArea::set_text(std::string_view text) {
  std::u32string s = normalise(text);
  lines_.clear();
  std::size_t start = 0;
  while (true) {
    std::size_t nl = s.find(U'\n', start);
    lines_.push_back(
        s.substr(start, nl == std::u32string::npos ? std::u32string::npos : nl - start));
    if (nl == std::u32string::npos) break;
    start = nl + 1;
  }
  cursor_ = {0, 0};
  top_line_ = 0;
  goal_column_ = -1;
  refresh();
}

void TextArea::set_cursor_location(CursorLocation loc) {
  // Callers pass 1 << 30 as the column to mean end of line; clamping turns it into the line's
  // length.
  int row = std::clamp(loc.row, 0, line_count() - 1);
  int len = static_cast<int>(lines_[static_cast<std::size_t>(row)].size());
  cursor_ = {row, std::clamp(loc.column, 0, len)};
  goal_column_ = -1;
  refresh();
}

void TextArea::insert(std::string_view text) {
  std::u32string s = normalise(text);
  auto& cur = lines_[static_cast<std::size_t>(cursor_.row)];
  std::u32string tail = cur.substr(static_cast<std::size_t>(cursor_.column));
  cur.erase(static_cast<std::size_t>(cursor_.column));
  std::size_t start = 0;
  std::size_t nl = s.find(U'\n');
  // E.g. "abXY" with the cursor at 2 and "1\n2" inserted: the line becomes "ab1", a new line "2XY"
  // follows, and the cursor lands at the next row, column 1, just after the inserted text.
  if (nl == std::u32string::npos) {
    cur += s;
    cursor_.column += static_cast<int>(s.size());
    cur += tail;
  } else {
    cur += s.substr(0, nl);
    std::vector<std::u32string> added;
    start = nl + 1;
    while (true) {
      nl = s.find(U'\n', start);
      added.push_back(
          s.substr(start, nl == std::u32string::npos ? std::u32string::npos : nl - start));
      if (nl == std::u32string::npos) break;
      start = nl + 1;
    }
    int last_len = static_cast<int>(added.back().size());
    added.back() += tail;
    lines_.insert(lines_.begin() + cursor_.row + 1, std::make_move_iterator(added.begin()),
                  std::make_move_iterator(added.end()));
    cursor_.row += static_cast<int>(added.size());
    cursor_.column = last_len;
  }
  goal_column_ = -1;
  refresh();
}

void TextArea::delete_left() {
  auto r = static_cast<std::size_t>(cursor_.row);
  if (cursor_.column > 0) {
    lines_[r].erase(static_cast<std::size_t>(cursor_.column - 1), 1);
    --cursor_.column;
  } else if (cursor_.row > 0) {
    int col = static_cast<int>(lines_[r - 1].size());
    lines_[r - 1] += lines_[r];
    lines_.erase(lines_.begin() + cursor_.row);
    cursor_ = {cursor_.row - 1, col};
  }
  goal_column_ = -1;
  refresh();
}

void TextArea::delete_right() {
  auto r = static_cast<std::size_t>(cursor_.row);
  if (cursor_.column < static_cast<int>(lines_[r].size())) {
    lines_[r].erase(static_cast<std::size_t>(cursor_.column), 1);
  } else if (r + 1 < lines_.size()) {
    lines_[r] += lines_[r + 1];
    lines_.erase(lines_.begin() + cursor_.row + 1);
  }
  refresh();
}

void TextArea::set_placeholder(std::string placeholder) {
  placeholder_ = std::move(placeholder);
  refresh();
}

void TextArea::move_word(int dir) {
  const auto* line = &lines_[static_cast<std::size_t>(cursor_.row)];
  int col = cursor_.column;
  if (dir < 0) {
    if (col == 0) {
      // At column 0 the move only wraps to the end of the previous line.
      if (cursor_.row > 0) set_cursor_location({cursor_.row - 1, 1 << 30});
      return;
    }
    while (col > 0 && !is_word((*line)[static_cast<std::size_t>(col - 1)])) --col;
    while (col > 0 && is_word((*line)[static_cast<std::size_t>(col - 1)])) --col;
  } else {
    int len = static_cast<int>(line->size());
    if (col == len) {
      if (cursor_.row + 1 < line_count()) set_cursor_location({cursor_.row + 1, 0});
      return;
    }
    while (col < len && !is_word((*line)[static_cast<std::size_t>(col)])) ++col;
    while (col < len && is_word((*line)[static_cast<std::size_t>(col)])) ++col;
  }
  set_cursor_location({cursor_.row, col});
}

bool TextArea::handle_default_key(KeyEvent& event) {
  const std::string& k = event.key;
  auto& cur = lines_[static_cast<std::size_t>(cursor_.row)];
  int len = static_cast<int>(cur.size());
  if (k == "enter") {
    insert("\n");
  } else if (k == "tab") {
    // With any other tab behaviour the key is left unhandled.
    if (tab_behavior_ != TabBehavior::Indent) return false;
    insert("    ");
  } else if (event.is_printable()) {
    insert(event.character);
  } else if (k == "backspace" || k == "ctrl+h") {
    delete_left();
  } else if (k == "delete") {
    delete_right();
  } else if (k == "left") {
    if (cursor_.column > 0)
      set_cursor_location({cursor_.row, cursor_.column - 1});
    else if (cursor_.row > 0)
      set_cursor_location({cursor_.row - 1, 1 << 30});
  } else if (k == "right") {
    if (cursor_.column < len)
      set_cursor_location({cursor_.row, cursor_.column + 1});
    else if (cursor_.row + 1 < line_count())
      set_cursor_location({cursor_.row + 1, 0});
  } else if (k == "up" || k == "down") {
    int goal = goal_column_ >= 0 ? goal_column_ : cursor_.column;
    int row = cursor_.row + (k == "up" ? -1 : 1);
    // Up from the first line goes to its start; down from the last line clamps to that line's end.
    if (row < 0)
      set_cursor_location({0, 0});
    else if (row >= line_count())
      set_cursor_location({row, 1 << 30});
    else
      set_cursor_location({row, goal});
    // Set after set_cursor_location, which clears it, so repeated up and down keep aiming at the
    // column where the run began, even through shorter lines.
    goal_column_ = goal;
  } else if (k == "home" || k == "ctrl+a") {
    set_cursor_location({cursor_.row, 0});
  } else if (k == "end" || k == "ctrl+e") {
    set_cursor_location({cursor_.row, len});
  } else if (k == "ctrl+home") {
    set_cursor_location({0, 0});
  } else if (k == "ctrl+end") {
    set_cursor_location({line_count() - 1, 1 << 30});
  } else if (k == "ctrl+left" || k == "meta+b") {
    move_word(-1);
  } else if (k == "ctrl+right" || k == "meta+f") {
    move_word(1);
  } else if (k == "ctrl+w" || k == "meta+backspace" || k == "ctrl+backspace") {
    // Deletes back to the start of the previous word: move_word finds it, then the span up to the
    // old column is erased. At column 0 it joins the line above, like backspace.
    int end = cursor_.column, row = cursor_.row;
    if (end == 0) {
      delete_left();
    } else {
      move_word(-1);
      lines_[static_cast<std::size_t>(row)].erase(static_cast<std::size_t>(cursor_.column),
                                                  static_cast<std::size_t>(end - cursor_.column));
      refresh();
    }
  } else if (k == "ctrl+u") {
    cur.erase(0, static_cast<std::size_t>(cursor_.column));
    set_cursor_location({cursor_.row, 0});
  } else if (k == "ctrl+k") {
    // At the end of the line the next line is joined on; otherwise the rest of the line is cut.
    if (cursor_.column == len)
      delete_right();
    else
      cur.erase(static_cast<std::size_t>(cursor_.column));
    refresh();
  } else {
    return false;
  }
  return true;
}

bool TextArea::handle_default_paste(PasteEvent& event) {
  // An empty paste is left unhandled.
  if (event.text.empty()) return false;
  insert(event.text);
  return true;
}

int TextArea::content_height(int content_width) const {
  int width = std::max(1, content_width);
  // Rows beyond the max height never show: stop counting there (keeps huge texts cheap).
  int cap = 1 << 30;
  // One past the max height, so a text that is too tall still reports more rows than the max.
  if (styles().max_height) cap = *styles().max_height + 1;
  int rows = 0;
  for (const auto& l : lines_) {
    rows += static_cast<int>(row_starts(l, width).size());
    if (rows > cap) break;
  }
  return std::max(rows, 1);
}

void TextArea::render_content(CellGrid& grid, const Region& content, const Style& base) {
  int width = std::max(1, content.width), height = std::max(1, content.height);
  bool show_cursor = has_focus() && !disabled();
  Style cursor_style = base;
  cursor_style.reverse = true;
  if (empty()) {
    Style ph = base;
    ph.dim = true;
    if (!placeholder_.empty()) grid.print(content.x, content.y, placeholder_, ph, content);
    if (show_cursor) {
      Cell& c = grid.at(content.x, content.y);
      c.style.reverse = true;
    }
    // With no text the view goes back to the first line.
    top_line_ = 0;
    return;
  }
  // Keep the cursor's row in view: scroll up to it, or down until it fits.
  top_line_ = std::clamp(top_line_, 0, line_count() - 1);
  if (cursor_.row < top_line_) top_line_ = cursor_.row;
  auto starts_of = [&](int row) {
    return row_starts(lines_[static_cast<std::size_t>(row)], width);
  };
  // The index of the wrapped row that holds the cursor: the last row start not past the cursor's
  // column.
  auto cursor_sub = [&](const std::vector<int>& st) {
    int sub = 0;
    for (std::size_t i = 1; i < st.size(); ++i)
      if (st[i] <= cursor_.column) sub = static_cast<int>(i);
    return sub;
  };
  // Whole lines above are added while they fit, so top_line_ becomes the highest line that still
  // shows the cursor's row.
  if (top_line_ < cursor_.row) {
    // The highest first line that still shows the cursor's row: walk up from the cursor.
    int rows = cursor_sub(starts_of(cursor_.row)) + 1;
    int first = cursor_.row;
    while (first > top_line_) {
      int above = static_cast<int>(starts_of(first - 1).size());
      if (rows + above > height) break;
      rows += above;
      --first;
    }
    top_line_ = first;
  }
  // Use free rows at the bottom by scrolling back up when the text got shorter.
  while (top_line_ > 0) {
    int rows = 0;
    for (int r = top_line_ - 1; r < line_count() && rows <= height; ++r)
      rows += static_cast<int>(starts_of(r).size());
    // Counting stops once rows pass the height; when everything from the line above down to the
    // end fits, top_line_ moves up one line and the check repeats.
    if (rows > height) break;
    --top_line_;
  }
  int skip = 0;
  // When the cursor's line alone is taller than the view, its first rows are skipped so the
  // cursor's row is the last one shown; e.g. height 3 with the cursor in wrapped row 4 gives skip
  // 2.
  if (top_line_ == cursor_.row) skip = std::max(0, cursor_sub(starts_of(cursor_.row)) + 1 - height);
  int y = content.y;
  for (int r = top_line_; r < line_count() && y < content.bottom(); ++r) {
    const auto& line = lines_[static_cast<std::size_t>(r)];
    auto st = row_starts(line, width);
    for (std::size_t sub = 0; sub < st.size() && y < content.bottom(); ++sub) {
      if (skip > 0) {
        --skip;
        continue;
      }
      int from = st[sub];
      int to = sub + 1 < st.size() ? st[sub + 1] : static_cast<int>(line.size());
      int x = content.x;
      for (int i = from; i < to; ++i) {
        std::string g;
        utf8_append(g, line[static_cast<std::size_t>(i)]);
        bool at_cursor = show_cursor && r == cursor_.row && i == cursor_.column;
        int w = cp_width(line[static_cast<std::size_t>(i)]);
        // Each code point is put on its own with its width, and x advances by what put returns.
        x += grid.put(x, y, g, w, at_cursor ? cursor_style : base, content);
      }
      bool last_sub = sub + 1 == st.size();
      if (show_cursor && r == cursor_.row && last_sub &&
          cursor_.column == static_cast<int>(line.size())) {
        // A cursor past the last character takes the cell after the text, held within the
        // content's last column.
        int cx = std::min(x, content.right() - 1);
        grid.at(cx, y).style.reverse = true;
      }
      ++y;
    }
  }
}

}  // namespace zemble::tui
