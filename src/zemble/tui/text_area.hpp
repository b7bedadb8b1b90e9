#pragma once
// The multi-line text area: editable text with a cursor, soft-wrapped to the widget's width,
// growing with its content (height Auto) up to its max height, then scrolling to the cursor.
// Columns and lengths count characters (Unicode code points); only "\n" separates lines.
#include <string>
#include <string_view>
#include <vector>

#include "zemble/tui/widget.hpp"

namespace zemble::tui {

struct CursorLocation {
  int row = 0;
  int column = 0;
  bool operator==(const CursorLocation&) const = default;
};

// Indent: Tab is handled inside the area (inserts four blanks unless a subclass takes it first);
// Focus: Tab is left to the parents and the application.
enum class TabBehavior { Focus, Indent };

class TextArea : public Widget {
 public:
  explicit TextArea(std::string id = {}, std::string_view text = {});

  // The whole text, lines joined by "\n".
  std::string text() const;
  // Replaces the whole text; the cursor goes to (0, 0). "\r\n" and "\r" become "\n".
  void set_text(std::string_view text);
  bool empty() const { return lines_.size() == 1 && lines_[0].empty(); }
  int line_count() const { return static_cast<int>(lines_.size()); }
  // Line `row` as UTF-8 (row clamped).
  std::string line(int row) const;

  CursorLocation cursor_location() const { return cursor_; }
  // Moves the cursor; rows past the end go to the last row, columns past the end of the row go
  // to its end, negative values to 0.
  void set_cursor_location(CursorLocation loc);
  // Inserts at the cursor; the cursor ends after the inserted text.
  void insert(std::string_view text);
  void insert_newline() { insert("\n"); }
  // Deletes the character before / after the cursor (joining lines at a line start / end).
  void delete_left();
  void delete_right();

  const std::string& placeholder() const { return placeholder_; }
  // Shown dimmed while the text is empty.
  void set_placeholder(std::string placeholder);
  TabBehavior tab_behavior() const { return tab_behavior_; }
  void set_tab_behavior(TabBehavior b) { tab_behavior_ = b; }

  // Default editing keys: printable characters, "space", "enter" (newline), "backspace",
  // "ctrl+h", "delete", "left", "right", "up", "down" (by lines, keeping the column), "home"/"end"
  // (also "ctrl+a"/"ctrl+e"), "ctrl+home"/"ctrl+end", "ctrl+left"/"ctrl+right" (also
  // "meta+b"/"meta+f": word moves), "ctrl+w"/"meta+backspace" (delete word left), "ctrl+u"
  // (delete to line start), "ctrl+k" (delete to line end), "tab" (with TabBehavior::Indent).
  // Others are not used and travel on to the parents and the application.
  bool handle_default_key(KeyEvent& event) override;
  // Inserts the pasted text at the cursor unless prevented.
  bool handle_default_paste(PasteEvent& event) override;
  int content_height(int content_width) const override;

 protected:
  void render_content(CellGrid& grid, const Region& content, const Style& base) override;

 private:
  void move_word(int dir);
  std::vector<std::u32string> lines_{std::u32string()};
  CursorLocation cursor_;
  std::string placeholder_;
  TabBehavior tab_behavior_ = TabBehavior::Focus;
  int top_line_ = 0;  // first line shown when the content is taller than the widget
  int goal_column_ = -1;
};

}  // namespace zemble::tui
