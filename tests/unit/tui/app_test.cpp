/*
 * DemoApp and small App subclasses run headless, with start_headless fixing the screen size. Typed
 * text, key presses, raw terminal bytes and pastes pass through the event loop inside run, which
 * completes before any assertion. screen_text, render and last_region are then read to check
 * layout, queries, key routing, paste, resize and opacity. The last group steps the shared loop by
 * hand to check call_later, intervals and timers.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "app_fixture.hpp"

namespace zemble::tui {
namespace {

using testing::DemoApp;
using testing::run;

TEST(AppLayout, LogFillsAboveAnAutoHeightInputBox) {
  DemoApp app;
  run([&]() -> Awaitable<void> {
    co_await app.start_headless({20, 8});
    app.log().write("hello");
    co_await app.type_text("typed");
  });
  // Log: rows 0-4 (padding 1 around "hello"); box: rows 5-7 (padding around one text row).
  EXPECT_EQ(app.screen_text(), "\n hello\n\n\n\n\n typed\n");
  // Region is x, y, width, height: the box spans the full width of 20 columns, starting at row 5
  // and 3 rows tall.
  EXPECT_EQ(app.query_one("#input-container").last_region(), (Region{0, 5, 20, 3}));
}

TEST(AppLayout, InputGrowsWithItsTextUpToItsMaxHeight) {
  DemoApp app;
  run([&]() -> Awaitable<void> { co_await app.start_headless({30, 40}); });
  // The lambda renders first because last_region holds the region from the most recent draw.
  auto box_height = [&] {
    app.render();
    return app.query_one("#input-container").last_region().height;
  };
  EXPECT_EQ(box_height(), 3);
  app.input->set_text("1\n2\n3\n4");
  // Four text rows plus one row of padding above and below gives 6.
  EXPECT_EQ(box_height(), 6);
  app.input->set_text("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14");
  EXPECT_EQ(box_height(), 12);  // text area capped at 10 rows, plus the padding
  // Lowering the limits at run time shrinks the box at the next draw.
  app.query_one("#input-container").styles().max_height = 5;
  // The box's own limit of 5 now binds before the text area's limit of 10.
  EXPECT_EQ(box_height(), 5);
}

// The text area shows 3 rows of 5 lines. With the cursor on row 4, the window is l3–l5, so l2 is
// hidden. Moving back to row 0 scrolls the window to l1–l3, so l4 is hidden.
TEST(AppLayout, TallTextScrollsToKeepTheCursorVisible) {
  DemoApp app;
  run([&]() -> Awaitable<void> { co_await app.start_headless({10, 12}); });
  app.input->styles().max_height = 3;
  app.input->set_text("l1\nl2\nl3\nl4\nl5");
  app.input->set_cursor_location({4, 2});
  std::string screen = app.screen_text();
  EXPECT_NE(screen.find(" l5"), std::string::npos);
  EXPECT_EQ(screen.find(" l2"), std::string::npos);
  app.input->set_cursor_location({0, 0});
  screen = app.screen_text();
  EXPECT_NE(screen.find(" l1"), std::string::npos);
  EXPECT_EQ(screen.find(" l4"), std::string::npos);
}

TEST(AppLayout, PlaceholderShowsWhileEmpty) {
  DemoApp app;
  run([&]() -> Awaitable<void> { co_await app.start_headless({30, 6}); });
  app.input->set_placeholder("Type here");
  EXPECT_NE(app.screen_text().find("Type here"), std::string::npos);
  app.input->set_text("x");
  EXPECT_EQ(app.screen_text().find("Type here"), std::string::npos);
}

TEST(AppQuery, FindsWidgetsByIdAndType) {
  DemoApp app;
  run([&]() -> Awaitable<void> { co_await app.start_headless({30, 6}); });
  EXPECT_EQ(&app.query_one("#input"), app.input);
  EXPECT_EQ(&app.query_one<TextArea>("input"), app.input);
  // NoMatches is thrown both for an unknown id and for a widget whose type does not match.
  EXPECT_THROW(app.query_one("#nothing"), NoMatches);
  EXPECT_THROW(app.query_one<RichLog>("#input"), NoMatches);
  EXPECT_EQ(app.focused(), app.input);
}

TEST(AppKeys, UnclaimedKeysReachTheApplication) {
  DemoApp app;
  run([&]() -> Awaitable<void> {
    co_await app.start_headless({30, 6});
    co_await app.press("a");       // typed by the text area: stopped there
    co_await app.press("ctrl+r");  // not a text area key: goes on to the application
    co_await app.press("ctrl+q");
  });
  EXPECT_EQ(app.app_keys, (std::vector<std::string>{"ctrl+r", "ctrl+q"}));
  EXPECT_EQ(app.input->text(), "a");
}

TEST(AppKeys, DisabledWidgetIsSkipped) {
  DemoApp app;
  run([&]() -> Awaitable<void> {
    co_await app.start_headless({30, 6});
    // Once disabled, the text area gets no keys, so "x" goes on to the application and is not
    // typed.
    app.input->set_disabled(true);
    co_await app.press("x");
  });
  EXPECT_EQ(app.input->text(), "");
  EXPECT_EQ(app.app_keys, (std::vector<std::string>{"x"}));
}

// A subclass hook runs before the default editing and may take the key.
class Intercepting : public TextArea {
 public:
  Awaitable<void> on_key(KeyEvent& e) override {
    seen.push_back(e.key);
    if (e.key == "enter") {
      e.prevent_default();
      e.stop();
      submitted = text();
    }
    co_return;
  }
  std::vector<std::string> seen;
  std::string submitted;
};

class HookApp : public App {
 public:
  std::vector<std::unique_ptr<Widget>> compose() override {
    std::vector<std::unique_ptr<Widget>> out;
    auto a = std::make_unique<Intercepting>();
    area = a.get();
    out.push_back(std::move(a));
    return out;
  }
  Awaitable<void> on_key(KeyEvent& e) override {
    app_keys.push_back(e.key);
    co_return;
  }
  Intercepting* area = nullptr;
  std::vector<std::string> app_keys;
};

TEST(AppKeys, SubclassHookRunsFirstAndCanPreventDefault) {
  HookApp app;
  run([&]() -> Awaitable<void> {
    co_await app.start_headless({30, 6});
    // The hook sees h, i, enter and ctrl+enter. It stops enter, so no newline is added. ctrl+enter
    // is neither typed nor stopped, so it reaches the app.
    co_await app.feed_input("hi\r\x1b[13;5u");
  });
  EXPECT_EQ(app.area->seen, (std::vector<std::string>{"h", "i", "enter", "ctrl+enter"}));
  EXPECT_EQ(app.area->submitted, "hi");
  EXPECT_EQ(app.area->text(), "hi");  // enter did not insert a newline
  EXPECT_EQ(app.app_keys, (std::vector<std::string>{"ctrl+enter"}));
}

// Worked: the cursor at {0,1} sits between a and b. The pasted "X\r\nY" has CRLF turned into LF,
// giving "aX\nYb" with the cursor after Y. The big paste then adds 100000 newline-ended lines
// after Y, giving 1 + 100000 + 1 = 100002 lines. Its last line stays on screen because the cursor
// is kept visible.
TEST(AppPaste, PasteArrivesAsOneEventAtTheCursor) {
  DemoApp app;
  std::string big;
  for (int i = 0; i < 100000; ++i) big += "line " + std::to_string(i) + "\n";
  run([&]() -> Awaitable<void> {
    co_await app.start_headless({40, 20});
    co_await app.type_text("ab");
    app.input->set_cursor_location({0, 1});
    co_await app.feed_input("\x1b[200~X\r\nY\x1b[201~");
  });
  EXPECT_EQ(app.input->text(), "aX\nYb");
  EXPECT_EQ(app.input->cursor_location(), (CursorLocation{1, 1}));
  run([&]() -> Awaitable<void> { co_await app.paste(big); });
  EXPECT_EQ(app.input->line_count(), 100002);
  EXPECT_NE(app.screen_text().find("line 99999"), std::string::npos);
}

TEST(AppResize, ResizeEventAndRedrawAtNewSize) {
  struct ResizeApp : DemoApp {
    void on_resize(const ResizeEvent& e) override { seen.push_back(e.size); }
    std::vector<Size> seen;
  } app;
  run([&]() -> Awaitable<void> { co_await app.start_headless({30, 6}); });
  // A resize calls on_resize exactly once, and the next render uses the new height.
  app.resize({50, 10});
  EXPECT_EQ(app.size(), (Size{50, 10}));
  ASSERT_EQ(app.seen.size(), 1u);
  EXPECT_EQ(app.seen[0], (Size{50, 10}));
  EXPECT_EQ(app.render().height(), 10);
}

TEST(AppStyles, OpacityFadesTowardsTheBackground) {
  DemoApp app;
  run([&]() -> Awaitable<void> { co_await app.start_headless({20, 6}); });
  app.screen().styles().background = Color::rgb(0x000000);
  app.input->styles().background = Color::rgb(0x404040);
  app.input->set_text("x");
  const Cell& full = app.render().at(1, 4);
  EXPECT_EQ(full.style.bg, Color::rgb(0x404040));
  app.input->styles().opacity = 0.5;
  const Cell& faded = app.render().at(1, 4);
  // An opacity of 0.5 blends 0x404040 halfway toward the screen's 0x000000 background, giving
  // 0x202020.
  EXPECT_EQ(faded.style.bg, Color::rgb(0x202020));
}

}  // namespace
}  // namespace zemble::tui

namespace zemble::tui {
namespace {

// Runs one ready handler of the loop, waiting for one when none is ready.
void step() {
  // Once an asio io_context runs out of work it is stopped, and run_one returns at once until
  // restart is called.
  if (loop().stopped()) loop().restart();
  loop().run_one();
}

// Covers call_later, a repeating interval that is later stopped, a one-shot timer, and a timer
// stopped before it fires.
TEST(AppTimers, CallLaterIntervalAndStop) {
  App app;
  bool later = false;
  app.call_later([&] { later = true; });
  while (!later) step();
  int ticks = 0;
  TimerHandle h = app.set_interval(std::chrono::milliseconds(1), [&] { ++ticks; });
  while (ticks < 3) step();
  h.stop();
  bool fired = false;
  TimerHandle once = app.set_timer(std::chrono::milliseconds(1), [&] { fired = true; });
  while (!fired) step();
  EXPECT_EQ(ticks, 3);  // stopped: no tick ran while waiting for the one-shot timer
  TimerHandle cancelled =
      app.set_timer(std::chrono::milliseconds(0), [&] { ADD_FAILURE() << "stopped timer ran"; });
  cancelled.stop();
  bool done = false;
  app.call_later([&] { done = true; });
  while (!done) step();
  // poll runs any handlers that are already ready, without waiting for more.
  loop().poll();
}

}  // namespace
}  // namespace zemble::tui
