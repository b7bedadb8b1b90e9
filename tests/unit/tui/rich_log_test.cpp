#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace zemble::tui {
namespace {

using testing::DemoApp;
using testing::run;

class RichLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run([&]() -> Awaitable<void> { co_await app.start_headless({20, 9}); });
    // Log content area: 18 x 4 (screen 9 rows minus the 3-row input box, minus padding).
    for (int i = 0; i < 10; ++i) app.log().write("line " + std::to_string(i));
    app.render();
  }
  std::vector<std::string> visible() {
    const CellGrid& g = app.render();
    std::vector<std::string> rows;
    for (int y = 1; y < 5; ++y) rows.push_back(g.row_text(y));
    return rows;
  }
  DemoApp app;
};

TEST_F(RichLogTest, FollowsTheNewestEntry) {
  EXPECT_EQ(visible(), (std::vector<std::string>{" line 6", " line 7", " line 8", " line 9"}));
  app.log().write("line 10");
  EXPECT_EQ(visible().back(), " line 10");
}

TEST_F(RichLogTest, PageUpScrollsBackAndNewEntriesDoNotYankTheView) {
  run([&]() -> Awaitable<void> { co_await app.press("pageup"); });
  EXPECT_EQ(visible(), (std::vector<std::string>{" line 3", " line 4", " line 5", " line 6"}));
  app.log().write("line 10");
  EXPECT_EQ(visible().front(), " line 3");
  run([&]() -> Awaitable<void> {
    co_await app.press("pagedown");
    co_await app.press("pagedown");
  });
  EXPECT_TRUE(app.log().at_end());
  app.log().write("line 11");
  EXPECT_EQ(visible().back(), " line 11");
}

TEST_F(RichLogTest, WheelScrollsTheWidgetUnderThePointer) {
  run([&]() -> Awaitable<void> { co_await app.feed_input("\x1b[<64;3;2M"); });
  EXPECT_EQ(visible().front(), " line 3");
  run([&]() -> Awaitable<void> { co_await app.feed_input("\x1b[<64;3;2M\x1b[<64;3;2M"); });
  EXPECT_EQ(visible().front(), " line 0");  // clamped at the top
  run([&]() -> Awaitable<void> {
    co_await app.feed_input("\x1b[<65;3;8M");
  });  // over the input box
  EXPECT_EQ(visible().front(), " line 0");
}

TEST_F(RichLogTest, WrapsLongEntriesAndStylesPieces) {
  app.log().clear();
  StyledText t;
  t.append("error: ", "bold red").append("something went wrong here", "default");
  app.log().write(t);
  EXPECT_EQ(visible(), (std::vector<std::string>{" error: something", " went wrong here", "", ""}));
  const Cell& c = app.render().at(1, 1);
  EXPECT_TRUE(c.style.bold);
  EXPECT_EQ(c.style.fg, Color::indexed(1));
}

TEST_F(RichLogTest, MarkdownIsRenderedAndRewrappedOnResize) {
  app.log().clear();
  app.log().write_markdown("# Head\n\n- one two three");
  EXPECT_EQ(visible(), (std::vector<std::string>{" Head", "", " • one two three", ""}));
  app.resize({12, 9});
  const CellGrid& g = app.render();
  EXPECT_EQ(g.row_text(3), " • one two");
  EXPECT_EQ(g.row_text(4), "   three");
}

TEST(RichLogLarge, HundredThousandLinesDrawOnlyTheVisibleRows) {
  RichLog log;
  log.wrap_to(80);
  for (int i = 0; i < 100000; ++i) log.write("entry " + std::to_string(i));
  CellGrid grid(80, 10);
  log.paint(grid, {0, 0, 80, 10}, Style{});
  EXPECT_EQ(log.row_count(), 100000u);
  EXPECT_EQ(grid.row_text(9), "entry 99999");
  EXPECT_EQ(grid.row_text(0), "entry 99990");
}

}  // namespace
}  // namespace zemble::tui
