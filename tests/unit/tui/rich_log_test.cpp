/*
 * Drives the scrolling log widget inside a headless demo application and reads back the drawn
 * rows. The fixture starts a 20x9 screen, writes ten one-line entries and renders once. visible()
 * then re-renders and returns screen rows 1 to 4, the log's content area, whose text starts after
 * one cell of left padding. Tests cover following the newest entry, paging and wheel scrolling,
 * styled and Markdown entries rewrapped on resize, and row-by-row scrolling checked against the
 * log's own row list. The large-log tests drive the widget directly through wrap_to, paint and
 * scroll_by.
 */
#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace zemble::tui {
namespace {

using testing::DemoApp;
using testing::run;

class RichLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // run drives the coroutine to completion, so the app has started before any entry is written.
    run([&]() -> Awaitable<void> { co_await app.start_headless({20, 9}); });
    // Log content area: 18 x 4 (screen 9 rows minus the 3-row input box, minus padding).
    for (int i = 0; i < 10; ++i) app.log().write("line " + std::to_string(i));
    app.render();
  }
  std::vector<std::string> visible() {
    const CellGrid& g = app.render();
    std::vector<std::string> rows;
    // Row 0 is padding, and the four rows after it are the log's content area.
    for (int y = 1; y < 5; ++y) rows.push_back(g.row_text(y));
    return rows;
  }
  DemoApp app;
};

TEST_F(RichLogTest, FollowsTheNewestEntry) {
  // With ten entries and four rows, the view sits at the end showing entries 6 to 9. A new entry
  // shifts it by one because the view follows the end.
  EXPECT_EQ(visible(), (std::vector<std::string>{" line 6", " line 7", " line 8", " line 9"}));
  app.log().write("line 10");
  EXPECT_EQ(visible().back(), " line 10");
}

TEST_F(RichLogTest, PageUpScrollsBackAndNewEntriesDoNotYankTheView) {
  run([&]() -> Awaitable<void> { co_await app.press("pageup"); });
  EXPECT_EQ(visible(), (std::vector<std::string>{" line 3", " line 4", " line 5", " line 6"}));
  // Once scrolled back, a new entry leaves the top row where it was. Two pagedowns return to the
  // end, after which following resumes.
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
    // Row 8 (1-based) lies in the input box, so this wheel-down goes to that widget and the log's
    // view does not move.
    co_await app.feed_input("\x1b[<65;3;8M");
  });  // over the input box
  EXPECT_EQ(visible().front(), " line 0");
}

TEST_F(RichLogTest, WrapsLongEntriesAndStylesPieces) {
  app.log().clear();
  StyledText t;
  // "bold red" should give a bold cell with indexed colour 1. It is checked at cell (1, 1), the
  // first text cell after the padding.
  t.append("error: ", "bold red").append("something went wrong here", "default");
  app.log().write(t);
  // At 18 content columns the entry wraps at the blank after "something". The cleared log leaves
  // the last two rows empty.
  EXPECT_EQ(visible(), (std::vector<std::string>{" error: something", " went wrong here", "", ""}));
  const Cell& c = app.render().at(1, 1);
  EXPECT_TRUE(c.style.bold);
  EXPECT_EQ(c.style.fg, Color::indexed(1));
}

TEST_F(RichLogTest, MarkdownIsRenderedAndRewrappedOnResize) {
  app.log().clear();
  app.log().write_markdown("# Head\n\n- one two three");
  EXPECT_EQ(visible(), (std::vector<std::string>{" Head", "", " • one two three", ""}));
  // Resizing to 12 columns leaves 10 for content, so the list item rewraps with its continuation
  // indented under the bullet's text.
  app.resize({12, 9});
  const CellGrid& g = app.render();
  EXPECT_EQ(g.row_text(3), " • one two");
  EXPECT_EQ(g.row_text(4), "   three");
}

// The view's rows as the reference lays them out: every row of every entry, at the drawn width.
std::vector<std::string> reference_rows(const RichLog& log) {
  std::vector<std::string> out;
  for (const auto& r : log.rows()) out.push_back(r.plain());
  return out;
}

TEST_F(RichLogTest, ScrollingDrawsEveryRowOfWrappedEntriesInOrder) {
  app.log().clear();
  for (int i = 0; i < 6; ++i) {
    StyledText t;
    t.append("item " + std::to_string(i) + ": ", "bold green")
        .append("wrapped words here and more words there", "default");
    app.log().write(t);
    app.log().write("aaaaaaaaaaaaa bbbbbbbbbbbbb ccccccc");  // wraps earlier than its width says
    app.log().write_markdown("- one two three four\n- five");
    // The embedded newline, tab and trailing newline exercise explicit breaks and tab expansion
    // inside one entry.
    app.log().write("out " + std::to_string(i) + "\n\tindented\n");
  }
  for (int width : {20, 13, 31}) {
    SCOPED_TRACE(width);
    app.resize({width, 9});
    app.render();
    app.log().scroll_to_start();
    const auto ref = reference_rows(app.log());
    ASSERT_GT(ref.size(), 8u);
    // Steps the view one row at a time from the start. At each offset k, the four drawn rows must
    // equal reference rows k to k+3, with the one-cell padding added and trailing blanks trimmed
    // to match row_text.
    for (std::size_t k = 0; k + 4 <= ref.size(); ++k) {
      SCOPED_TRACE(k);
      const CellGrid& g = app.render();
      for (int y = 0; y < 4; ++y) {
        std::string want = ref[k + static_cast<std::size_t>(y)].empty()
                               ? ""
                               : " " + ref[k + static_cast<std::size_t>(y)];
        while (!want.empty() && want.back() == ' ') want.pop_back();
        ASSERT_EQ(g.row_text(1 + y), want);
      }
      EXPECT_EQ(app.log().scroll_offset(), k);
      // at_end turns true exactly when the last reference row is the bottom drawn row.
      EXPECT_EQ(app.log().at_end(), k + 4 == ref.size());
      app.log().scroll_by(1);
    }
    // row_count must match the reference at this width after the whole walk.
    EXPECT_EQ(app.log().row_count(), ref.size());
  }
}

TEST_F(RichLogTest, AResizeKeepsTheTopEntryOrTheEnd) {
  app.log().clear();
  for (int i = 0; i < 12; ++i)
    app.log().write(i % 3 ? "entry " + std::to_string(i) + " alpha beta gamma delta epsilon"
                          : "entry " + std::to_string(i));
  app.render();
  // Following the end: still at the end after a resize, and new entries still show.
  app.resize({42, 9});
  EXPECT_EQ(visible().back(), " entry 11 alpha beta gamma delta epsilon");
  app.resize({14, 9});
  app.log().write("newest");
  EXPECT_EQ(visible().back(), " newest");
  // Scrolled back: the entry at the top stays at the top whatever the width.
  app.log().scroll_to_start();
  // Steps row by row until entry 3 heads the view. The cap of 20 steps makes a miss fail on the
  // assert instead of looping.
  for (int i = 0; i < 20 && visible().front() != " entry 3"; ++i) app.log().scroll_by(1);
  ASSERT_EQ(visible().front(), " entry 3");
  // What stays fixed is the entry at the top, not the row offset, since the rows above entry 3
  // change with each width.
  for (int width : {42, 9, 25, 14}) {
    SCOPED_TRACE(width);
    app.resize({width, 9});
    EXPECT_EQ(visible().front(), " entry 3");
    EXPECT_FALSE(app.log().at_end());
  }
  app.log().write("later");  // does not move the view
  EXPECT_EQ(visible().front(), " entry 3");
}

TEST(RichLogLarge, LongJumpsLandOnTheRowAsked) {
  RichLog log;
  // wrap_to(40) matches the 40-column grid painted below. No screen is involved.
  log.wrap_to(40);
  std::vector<std::pair<int, int>> row_at;  // (entry, row) of every row
  for (int i = 0; i < 5000; ++i) {
    std::string text = "entry " + std::to_string(i);
    // Entry i has 1 + i % 3 rows: its head line plus zero to two indented lines. row_at records
    // which text each row offset must show.
    for (int k = 0; k < i % 3; ++k) text += "\n  line " + std::to_string(k);
    log.write(text);
    for (int k = 0; k <= i % 3; ++k) row_at.emplace_back(i, k);
  }
  CellGrid grid(40, 10);
  log.paint(grid, {0, 0, 40, 10}, Style{});
  ASSERT_EQ(log.row_count(), row_at.size());
  // Targets jump forward, back to 0, into the middle, to 1, and finally to the last full page,
  // which is why the log ends at_end.
  const long kTargets[] = {9001, 0, 4242, 1, static_cast<long>(row_at.size()) - 10};
  for (long target : kTargets) {
    SCOPED_TRACE(target);
    // scroll_by is relative, so the delta is the target minus the current offset.
    log.scroll_by(target - static_cast<long>(log.scroll_offset()));
    grid = CellGrid(40, 10);
    log.paint(grid, {0, 0, 40, 10}, Style{});
    EXPECT_EQ(log.scroll_offset(), static_cast<std::size_t>(target));
    auto [entry, row] = row_at[static_cast<std::size_t>(target)];
    EXPECT_EQ(grid.row_text(0),
              row == 0 ? "entry " + std::to_string(entry) : "  line " + std::to_string(row - 1));
  }
  EXPECT_TRUE(log.at_end());
}

TEST(RichLogLarge, HundredThousandLinesDrawOnlyTheVisibleRows) {
  RichLog log;
  log.wrap_to(80);
  // One row per entry. Painting must still draw only the last ten rows on the grid, since the view
  // follows the end.
  for (int i = 0; i < 100000; ++i) log.write("entry " + std::to_string(i));
  CellGrid grid(80, 10);
  log.paint(grid, {0, 0, 80, 10}, Style{});
  EXPECT_EQ(log.row_count(), 100000u);
  EXPECT_EQ(grid.row_text(9), "entry 99999");
  EXPECT_EQ(grid.row_text(0), "entry 99990");
}

}  // namespace
}  // namespace zemble::tui
