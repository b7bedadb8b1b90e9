/*
 * Tests the multi-line text input. Key handling runs in a fresh headless demo app per case through
 * apply, which sets text and cursor, presses keys, and returns the resulting text and cursor.
 * Model tests call TextArea directly for line-ending normalisation, cursor clamping and insertion.
 * The last tests check that tab can pass to the application, and that drawing soft-wraps and shows
 * the cursor as a reversed cell.
 */
#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace zemble::tui {
namespace {

using testing::DemoApp;
using testing::run;

// Presses `keys` in a fresh application whose input starts with `text` and the cursor at `at`.
struct Edit {
  std::string text;
  // Cursor as {line, column}. Columns count characters, not bytes or cells: after typing 中é the
  // column is 2.
  CursorLocation at;
  std::vector<std::string> keys;
};

std::pair<std::string, CursorLocation> apply(const Edit& e) {
  // A new DemoApp per call keeps cases independent. The app outlives run, so its input can be read
  // afterwards.
  DemoApp app;
  run([&]() -> Awaitable<void> {
    co_await app.start_headless({40, 20});
    // Text is set before the cursor so the location is clamped against the new lines.
    app.input->set_text(e.text);
    app.input->set_cursor_location(e.at);
    for (const auto& k : e.keys) co_await app.press(k);
  });
  return {app.input->text(), app.input->cursor_location()};
}

TEST(TextAreaEditing, DefaultKeys) {
  // The expected cursors encode the rules. Moving up on the first line goes to its start, and down
  // on the last line goes to its end. Vertical moves keep a goal column across a shorter line, so
  // {0,4} moved down through "x" lands at {2,4}. ctrl+w keeps the blank before the deleted word.
  struct Case {
    const char* name;
    Edit edit;
    std::string text;
    CursorLocation cursor;
  } const kCases[] = {
      {"typing inserts at cursor", {"ac", {0, 1}, {"b"}}, "abc", {0, 2}},
      {"space types a blank", {"ab", {0, 1}, {"space"}}, "a b", {0, 2}},
      {"wide and accented characters are one column", {"", {0, 0}, {"中", "é"}}, "中é", {0, 2}},
      {"enter splits the line", {"abcd", {0, 2}, {"enter"}}, "ab\ncd", {1, 0}},
      {"backspace deletes left", {"abc", {0, 2}, {"backspace"}}, "ac", {0, 1}},
      {"backspace at line start joins lines", {"ab\ncd", {1, 0}, {"backspace"}}, "abcd", {0, 2}},
      {"backspace at start does nothing", {"ab", {0, 0}, {"backspace"}}, "ab", {0, 0}},
      {"delete deletes right", {"abc", {0, 1}, {"delete"}}, "ac", {0, 1}},
      {"delete at line end joins lines", {"ab\ncd", {0, 2}, {"delete"}}, "abcd", {0, 2}},
      {"left wraps to previous line end", {"ab\ncd", {1, 0}, {"left"}}, "ab\ncd", {0, 2}},
      {"right wraps to next line start", {"ab\ncd", {0, 2}, {"right"}}, "ab\ncd", {1, 0}},
      {"up keeps the column, clamped", {"a\nlonger", {1, 5}, {"up"}}, "a\nlonger", {0, 1}},
      {"up then down returns to the goal column",
       {"abcdef\nx\nabcdef", {0, 4}, {"down", "down"}},
       "abcdef\nx\nabcdef",
       {2, 4}},
      {"up on first line goes to start", {"abc", {0, 2}, {"up"}}, "abc", {0, 0}},
      {"down on last line goes to end", {"abc", {0, 1}, {"down"}}, "abc", {0, 3}},
      {"home and end", {"abc", {0, 1}, {"end", "home"}}, "abc", {0, 0}},
      {"word moves",
       {"foo bar baz", {0, 0}, {"ctrl+right", "ctrl+right", "ctrl+left"}},
       "foo bar baz",
       {0, 4}},
      {"ctrl+w deletes word left", {"foo bar", {0, 7}, {"ctrl+w"}}, "foo ", {0, 4}},
      {"ctrl+u deletes to line start", {"foo bar", {0, 4}, {"ctrl+u"}}, "bar", {0, 0}},
      {"ctrl+k deletes to line end", {"foo bar", {0, 3}, {"ctrl+k"}}, "foo", {0, 3}},
      {"tab indents inside", {"x", {0, 0}, {"tab"}}, "    x", {0, 4}},
      {"unknown keys change nothing", {"x", {0, 1}, {"f5", "ctrl+r"}}, "x", {0, 1}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto [text, cursor] = apply(c.edit);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(cursor, c.cursor);
  }
}

TEST(TextAreaModel, TextCursorAndClamping) {
  TextArea area;
  // Both \r\n and a lone \r become \n, and set_text leaves the cursor at {0,0}.
  area.set_text("ab\r\ncd\rx");
  EXPECT_EQ(area.text(), "ab\ncd\nx");
  EXPECT_EQ(area.cursor_location(), (CursorLocation{0, 0}));
  // A column past the line end clamps to the line's length, a line past the last clamps to the
  // last line, and negative values clamp to zero.
  area.set_cursor_location({1, 9});
  EXPECT_EQ(area.cursor_location(), (CursorLocation{1, 2}));
  area.set_cursor_location({7, 0});
  EXPECT_EQ(area.cursor_location(), (CursorLocation{2, 0}));
  area.set_cursor_location({-3, -1});
  EXPECT_EQ(area.cursor_location(), (CursorLocation{0, 0}));
  area.set_cursor_location({2, 1});
  // Inserting text that holds a newline splits the line at the cursor. The cursor ends after the
  // last inserted character, on the new line.
  area.insert("1\n2");
  EXPECT_EQ(area.text(), "ab\ncd\nx1\n2");
  EXPECT_EQ(area.cursor_location(), (CursorLocation{3, 1}));
  area.insert_newline();
  EXPECT_EQ(area.cursor_location(), (CursorLocation{4, 0}));
  area.set_text("");
  EXPECT_TRUE(area.empty());
  // Empty text still counts as one line.
  EXPECT_EQ(area.line_count(), 1);
}

TEST(TextAreaModel, TabLeftToTheApplicationWhenNotIndenting) {
  DemoApp app;
  run([&]() -> Awaitable<void> {
    co_await app.start_headless({40, 10});
    // With TabBehavior::Focus the area does not consume tab. The key reaches the app's key log and
    // nothing is inserted.
    app.input->set_tab_behavior(TabBehavior::Focus);
    co_await app.press("tab");
  });
  EXPECT_EQ(app.input->text(), "");
  EXPECT_EQ(app.app_keys, (std::vector<std::string>{"tab"}));
}

TEST(TextAreaDrawing, SoftWrapsAndShowsTheCursor) {
  DemoApp app;
  run([&]() -> Awaitable<void> {
    co_await app.start_headless({12, 8});
    co_await app.type_text("alpha beta gamma");
  });
  // Box: padding 1, so the area is 10 cells wide; the text wraps at blanks.
  EXPECT_EQ(app.screen_text(), "\n\n\n\n\n alpha beta\n gamma\n");
  // The cursor after "gamma" is a reversed cell at (6, 6): one padding column plus five
  // characters, on the second wrapped row. Disabling the input stops drawing it.
  EXPECT_TRUE(app.render().at(6, 6).style.reverse);
  app.input->set_disabled(true);
  EXPECT_FALSE(app.render().at(6, 6).style.reverse);
}

}  // namespace
}  // namespace zemble::tui
