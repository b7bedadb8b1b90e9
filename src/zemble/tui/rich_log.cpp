#include "zemble/tui/rich_log.hpp"

#include <algorithm>

#include "zemble/tui/markdown.hpp"
#include "zemble/tui/text_layout.hpp"

namespace zemble::tui {

RichLog::RichLog(std::string id, bool wrap, bool auto_scroll)
    : Widget(std::move(id)), wrap_(wrap), auto_scroll_(auto_scroll) {
  styles().height_mode = HeightMode::Fill;
}

void RichLog::append_rows(const Entry& e) {
  if (e.markdown) {
    auto rows = render_markdown(e.text.plain(), width_);
    for (auto& r : rows) rows_.push_back(std::move(r));
  } else {
    auto rows = wrap_styled(e.text, width_, 0, wrap_);
    for (auto& r : rows) rows_.push_back(std::move(r));
  }
}

void RichLog::write(const StyledText& text) {
  bool was_at_end = at_end();
  entries_.push_back({text, false});
  append_rows(entries_.back());
  if (auto_scroll_ && (follow_ || was_at_end)) scroll_to_end();
  refresh();
}

void RichLog::write_markdown(std::string markdown) {
  bool was_at_end = at_end();
  entries_.push_back({StyledText(std::move(markdown)), true});
  append_rows(entries_.back());
  if (auto_scroll_ && (follow_ || was_at_end)) scroll_to_end();
  refresh();
}

void RichLog::clear() {
  entries_.clear();
  rows_.clear();
  scroll_ = 0;
  follow_ = true;
  refresh();
}

std::size_t RichLog::max_scroll() const {
  auto h = static_cast<std::size_t>(std::max(1, view_height_));
  return rows_.size() > h ? rows_.size() - h : 0;
}

bool RichLog::at_end() const { return scroll_ >= max_scroll(); }

void RichLog::scroll_by(long rows) {
  long target = static_cast<long>(scroll_) + rows;
  target = std::clamp(target, 0L, static_cast<long>(max_scroll()));
  scroll_ = static_cast<std::size_t>(target);
  follow_ = at_end();
  refresh();
}

void RichLog::scroll_page(int pages) {
  scroll_by(static_cast<long>(pages) * std::max(1, view_height_ - 1));
}

void RichLog::scroll_to_end() {
  scroll_ = max_scroll();
  follow_ = true;
  refresh();
}

void RichLog::scroll_to_start() {
  scroll_ = 0;
  follow_ = at_end();
  refresh();
}

void RichLog::wrap_to(int width) {
  width = std::max(1, width);
  if (width == width_) return;
  // Keep the row at the top of the view (as a share of the log) roughly in place.
  double share =
      rows_.empty() ? 1.0 : static_cast<double>(scroll_) / static_cast<double>(rows_.size());
  width_ = width;
  rows_.clear();
  for (const auto& e : entries_) append_rows(e);
  if (follow_) {
    scroll_ = max_scroll();
  } else {
    scroll_ =
        std::min(max_scroll(), static_cast<std::size_t>(share * static_cast<double>(rows_.size())));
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
  if (content_width == width_) return static_cast<int>(rows_.size());
  int n = 0;
  for (const auto& e : entries_)
    n += static_cast<int>(e.markdown ? render_markdown(e.text.plain(), content_width).size()
                                     : wrap_styled(e.text, content_width, 0, wrap_).size());
  return n;
}

void RichLog::render_content(CellGrid& grid, const Region& content, const Style& base) {
  wrap_to(content.width);
  bool resized = view_height_ != content.height;
  view_height_ = std::max(1, content.height);
  if (resized && follow_) scroll_ = max_scroll();
  scroll_ = std::min(scroll_, max_scroll());
  for (int y = 0; y < content.height; ++y) {
    std::size_t idx = scroll_ + static_cast<std::size_t>(y);
    if (idx >= rows_.size()) break;
    int x = content.x;
    for (const auto& piece : rows_[idx].pieces)
      x = grid.print(x, content.y + y, piece.text, base.merged(parse_style(piece.style)), content);
  }
}

}  // namespace zemble::tui
