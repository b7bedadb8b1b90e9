#pragma once
// The scrolling rich-text log: entries of styled text or Markdown, wrapped to the widget's width,
// following the newest entry. Only the visible rows are drawn, so long logs stay fast.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zemble/tui/styled_text.hpp"
#include "zemble/tui/widget.hpp"

namespace zemble::tui {

class RichLog : public Widget {
 public:
  // `wrap`: long lines wrap at the width (otherwise they are cut). `auto_scroll`: a new entry
  // scrolls the view to the end while the view is at the end; a user who scrolled back keeps
  // the view until scrolling to the end again. The log does not take the focus by default;
  // its height mode is Fill.
  explicit RichLog(std::string id = {}, bool wrap = true, bool auto_scroll = true);

  // Appends one entry. Styles are style names (see parse_style).
  void write(const StyledText& text);
  void write(std::string text, std::string style = "default") {
    write(StyledText(std::move(text), std::move(style)));
  }
  // Appends Markdown, rendered at the log's width (re-rendered when the width changes).
  void write_markdown(std::string markdown);
  // Removes every entry.
  void clear();

  std::size_t entry_count() const { return entries_.size(); }
  // Rows after wrapping at the last drawn width (the width given to wrap_to before drawing).
  std::size_t row_count() const { return rows_.size(); }
  const std::vector<StyledText>& rows() const { return rows_; }
  // The row shown at the top of the view.
  std::size_t scroll_offset() const { return scroll_; }
  bool at_end() const;

  // Scrolling, by rows; clamped. PageUp/PageDown move by the visible height minus one.
  void scroll_by(long rows);
  void scroll_page(int pages);
  void scroll_to_end();
  void scroll_to_start();
  bool auto_scroll() const { return auto_scroll_; }
  void set_auto_scroll(bool on) { auto_scroll_ = on; }

  // Sets the wrap width in cells (the content width). Drawing calls it; tests may call it.
  void wrap_to(int width);

  bool handle_default_key(KeyEvent& event) override;  // pageup, pagedown, ctrl+home, ctrl+end
  bool on_wheel(int lines) override;
  int content_height(int content_width) const override;

 protected:
  void render_content(CellGrid& grid, const Region& content, const Style& base) override;

 private:
  struct Entry {
    StyledText text;
    bool markdown = false;
  };
  void append_rows(const Entry& e);
  std::size_t max_scroll() const;

  std::vector<Entry> entries_;
  std::vector<StyledText> rows_;
  int width_ = 80;
  int view_height_ = 1;
  std::size_t scroll_ = 0;
  bool follow_ = true;
  bool wrap_;
  bool auto_scroll_;
};

}  // namespace zemble::tui
