#pragma once
// The scrolling rich-text log: entries of styled text or Markdown, wrapped to the widget's width,
// following the newest entry.
//
// Long logs stay fast: entries are stored compactly and laid out (wrapped, Markdown rendered) only
// when they are drawn or scrolled over. The height of every other entry is estimated from the
// widths of its lines, so a new width costs one pass over those widths, not a re-wrap. The view is
// held by the entry at its top, so an estimate that becomes exact never moves what is shown.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // Rows at the current width: exact for the entries laid out at this width (those drawn or
  // scrolled over), estimated for the others (exact for lines that fit the width).
  std::size_t row_count() const;
  // Every row at the current width. Lays out every entry: meant for tests and short logs.
  std::vector<StyledText> rows() const;
  // The row shown at the top of the view (counted like row_count).
  std::size_t scroll_offset();
  bool at_end();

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
  // Estimated like row_count for entries not laid out at `content_width`.
  int content_height(int content_width) const override;

 protected:
  void render_content(CellGrid& grid, const Region& content, const Style& base) override;

 private:
  struct Entry {
    std::uint32_t block = 0, offset = 0, size = 0;   // the text, in blocks_
    std::uint32_t first_piece = 0, piece_count = 0;  // styled pieces in pieces_ (none: Markdown)
    std::uint32_t first_line = 0, line_count = 0;    // display widths of its lines in line_widths_
    std::int32_t height = 1;                         // rows at width_
    bool markdown = false;
    bool exact = false;  // `height` comes from laying the entry out at width_
  };
  struct Piece {
    std::uint32_t end;    // offset in the entry's text where the piece ends
    std::uint32_t style;  // index in style_names_
  };
  // The view's top: a row inside an entry.
  struct Anchor {
    std::size_t entry = 0;
    int row = 0;
  };
  // Prefix sums of the entries' heights (a Fenwick tree), for row numbers and long jumps.
  class RowIndex {
   public:
    void assign(const std::vector<Entry>& entries);
    void push(long height);
    void add(std::size_t entry, long delta);
    long before(std::size_t entry) const;  // rows of the entries before `entry`
    long total() const { return total_; }
    std::size_t entry_at(long row) const;  // the entry holding `row` (clamped)
    void clear() { *this = RowIndex(); }

   private:
    std::vector<long> tree_;
    long total_ = 0;
  };

  void store(const StyledText& text, bool markdown);
  void write_entry(const StyledText& text, bool markdown);
  std::uint32_t style_id(const std::string& name);
  int estimate(const Entry& e, int width) const;
  std::vector<StyledText> lay_out(const Entry& e) const;
  const std::vector<StyledText>& rows_of(std::size_t entry);
  int height_of(std::size_t entry);
  long rows_from(Anchor a, long limit);
  Anchor end_anchor();
  Anchor current();
  Anchor walk(Anchor a, long rows);

  std::vector<Entry> entries_;
  std::vector<std::string> blocks_;  // entry texts, packed; a block never reallocates
  std::vector<Piece> pieces_;
  std::vector<std::string> style_names_;
  std::unordered_map<std::string, std::uint32_t> style_ids_;
  std::vector<std::uint32_t> line_widths_;
  RowIndex index_;
  std::unordered_map<std::size_t, std::vector<StyledText>> laid_out_;  // entries near the view
  Anchor top_;  // meaningful while not following the end
  int width_ = 80;
  int view_height_ = 1;
  bool follow_ = true;
  bool wrap_;
  bool auto_scroll_;
};

}  // namespace zemble::tui
