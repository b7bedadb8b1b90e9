// Ticking finished goals in a goal-set file: only the goal's status line changes, every other byte
// stays, and an unchanged file is not rewritten.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "zemble/goal_sets/run_goal_set.hpp"
#include "zemble/logger.hpp"

namespace zemble::testing {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder holding goals.md and its own ring-buffer sink on the
// run_goal_set logger, so warnings can be counted per test.
class TickGoalSet : public ::testing::Test {
 protected:
  // mkdtemp fills the six X characters of tmpl in place and returns null on failure, in which case
  // ASSERT_NE ends SetUp before dir_ is set. The sink formats each message as the level name, a
  // space and the text, which is why expected log lines start with 'warning '.
  void SetUp() override {
    char tmpl[] = "/tmp/zemble-tick-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    file_ = dir_ / "goals.md";
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    sink_->set_pattern("%l %v");
    logger::get_logger("run_goal_set")->sinks().push_back(sink_);
  }
  // Removing this test's sink from the shared logger stops sinks of finished tests from piling up
  // on it; remove_all then deletes goals.md and anything else made in the folder.
  void TearDown() override {
    std::erase(logger::get_logger("run_goal_set")->sinks(), sink_);
    fs::remove_all(dir_);
  }
  // Binary mode keeps CR and LF bytes exactly as given, which the CRLF and lone-CR cases depend
  // on.
  void write(const std::string& bytes) { std::ofstream(file_, std::ios::binary) << bytes; }
  std::string read() {
    std::ifstream in(file_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // st is value-initialised, so a failed stat yields inode 0. A file replaced by a new one gets a
  // new inode, so an equal inode shows the file was not swapped out.
  ino_t inode() {
    struct stat st {};
    ::stat(file_.c_str(), &st);
    return st.st_ino;
  }
  // Returns at most the last 64 formatted messages, the capacity given in SetUp.
  std::vector<std::string> logged() { return sink_->last_formatted(); }

  fs::path dir_, file_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST_F(TickGoalSet, OnlyTheGoalsStatusLineChanges) {
  struct Case {
    const char* name;
    std::string before;
    std::vector<long long> ordinals;
    std::string after;  // empty: the file must stay as it was, unwritten
  };
  // X is the line written in every expected result, whether it replaces an unticked status line or
  // is inserted under the marker.
  const std::string X = _CANONICAL_COMPLETION_LINE;
  // Ordinals count only '# ===GOAL===' markers that begin a line: in 'EPIC markers' ordinal 1 is
  // the second GOAL marker, while a marker after a form feed or after the byte-order-mark bytes is
  // not counted. Under a marker, blank and white-space lines are skipped; a first other line that
  // is an unticked status line, however spaced or cased, is replaced by X, and any other line gets
  // X inserted above it. An inserted line takes the marker's line ending, or the previous line's
  // when the marker ends the file.
  const Case cases[] = {
      {"writer's layout",
       "# ===EPIC===\n\nE\n\n# ===GOAL===\n- [ ] **Complete**\n\nOne\n\n# ===GOAL===\n- [ ] "
       "**Complete**\n\nTwo\n",
       {0},
       "# ===EPIC===\n\nE\n\n# ===GOAL===\n" + X +
           "\n\nOne\n\n# ===GOAL===\n- [ ] **Complete**\n\nTwo\n"},
      {"CRLF file",
       "# ===GOAL===\r\n- [ ] **Complete**\r\n\r\nOne\r\n# ===GOAL===\r\nTwo\r\n",
       {0, 1},
       "# ===GOAL===\r\n" + X + "\r\n\r\nOne\r\n# ===GOAL===\r\n" + X + "\r\nTwo\r\n"},
      {"unterminated last marker", "# ===GOAL===", {0}, "# ===GOAL===\n" + X},
      {"unterminated marker after a CRLF line",
       "Intro\r\n# ===GOAL===",
       {0},
       "Intro\r\n# ===GOAL===\r\n" + X},
      {"empty box is no status line: inserted above",
       "# ===GOAL===\n- [] **Complete**\nOne\n",
       {0},
       "# ===GOAL===\n" + X + "\n- [] **Complete**\nOne\n"},
      {"word in the box: inserted above",
       "# ===GOAL===\n- [done] **Complete**\nOne\n",
       {0},
       "# ===GOAL===\n" + X + "\n- [done] **Complete**\nOne\n"},
      {"status after blank and white-space lines",
       "# ===GOAL===\n\n  \t\n- [ ] **Complete**\nOne\n",
       {0},
       "# ===GOAL===\n\n  \t\n" + X + "\nOne\n"},
      {"odd unticked line, CRLF",
       "# ===GOAL===\r\n    -  [  ]   **COMPLETE**   \r\nOne\r\n",
       {0},
       "# ===GOAL===\r\n" + X + "\r\nOne\r\n"},
      {"ticked small x stays", "# ===GOAL===\n- [x] **complete**\nOne\n", {0}, ""},
      {"ticked indented X stays", "# ===GOAL===\n   - [ X ] **Complete**\nOne\n", {0}, ""},
      {"text first: inserted under the marker",
       "# ===GOAL===\nOne\n- [ ] **Complete**\n",
       {0},
       "# ===GOAL===\n" + X + "\nOne\n- [ ] **Complete**\n"},
      {"marker right before a marker",
       "# ===GOAL===\n# ===GOAL===\nTwo\n",
       {0},
       "# ===GOAL===\n" + X + "\n# ===GOAL===\nTwo\n"},
      {"only blank lines to the end", "# ===GOAL===\n\n\n", {0}, "# ===GOAL===\n" + X + "\n\n\n"},
      {"CR marker", "# ===GOAL===\rOne\n", {0}, "# ===GOAL===\r" + X + "\rOne\n"},
      {"EPIC markers are not counted",
       "# ===EPIC===\nE\n# ===GOAL===\nA\n=== epic ===\nF\n# ===GOAL===\nB\n",
       {1},
       "# ===EPIC===\nE\n# ===GOAL===\nA\n=== epic ===\nF\n# ===GOAL===\n" + X + "\nB\n"},
      {"ordinal out of range", "# ===GOAL===\nA\n", {1}, ""},
      {"repeats count once",
       "# ===GOAL===\nA\n# ===GOAL===\nB\n",
       {1, 0, 1, 0},
       "# ===GOAL===\n" + X + "\nA\n# ===GOAL===\n" + X + "\nB\n"},
      {"form feed keeps the marker inside its line",
       "words\f# ===GOAL===\n# ===GOAL===\nB\n",
       {0},
       "words\f# ===GOAL===\n# ===GOAL===\n" + X + "\nB\n"},
      {"byte-order mark hides the first marker",
       "\xEF\xBB\xBF# ===GOAL===\nA\n# ===GOAL===\nB\n",
       {0},
       "\xEF\xBB\xBF# ===GOAL===\nA\n# ===GOAL===\n" + X + "\nB\n"},
  };
  // Every case writes goals.md afresh, so no case sees another case's result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.before);
    const ino_t before = inode();
    _update_completion_file(file_, c.ordinals);
    // An empty expectation covers both the already-ticked lines and the out-of-range ordinal: the
    // bytes must match and the inode must be unchanged.
    if (c.after.empty()) {
      EXPECT_EQ(read(), c.before);
      EXPECT_EQ(inode(), before) << "rewritten";
    } else {
      EXPECT_EQ(read(), c.after);
    }
  }
  // No case may log anything, not even the ordinal that has no goal.
  EXPECT_TRUE(logged().empty());
}

// Ticking goal 0 and then goals 0 and 1 must give the same bytes as ticking both at once, because
// the second call finds goal 0 already ticked and leaves it. Goal 0 starts with text, so its line
// is inserted, while goal 1's status line is replaced; both read ' - [X] **Complete**', and the
// missing final newline after B stays missing.
TEST_F(TickGoalSet, OneCallOrTwoGiveTheSameFile) {
  const std::string text = "# ===GOAL===\nA\n\n# ===GOAL===\n- [ ] **Complete**\nB";
  write(text);
  _update_completion_file(file_, {0, 1});
  const std::string together = read();
  write(text);
  _update_completion_file(file_, {0});
  _update_completion_file(file_, {0, 1});
  EXPECT_EQ(read(), together);
  EXPECT_EQ(together,
            "# ===GOAL===\n - [X] **Complete**\nA\n\n# ===GOAL===\n - [X] **Complete**\nB");
}

TEST_F(TickGoalSet, UnreadableFilesAreWarnedAboutAndNeverThrow) {
  _update_completion_file(file_, {});  // nothing to tick: not even opened
  EXPECT_TRUE(logged().empty());

  // goals.md has not been written yet, so this call finds no file; the warning names the path,
  // then ': ' and the error text.
  _update_completion_file(file_, {0});
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_TRUE(
      logged()[0].starts_with("warning Unable to read completion file " + file_.string() + ": "))
      << logged()[0];

  // With these bytes after the marker the file is left exactly as written and a second warning is
  // logged.
  write("# ===GOAL===\n\xff\xfe\n");
  _update_completion_file(file_, {0});
  EXPECT_EQ(read(), "# ===GOAL===\n\xff\xfe\n");
  EXPECT_EQ(logged().size(), 2u);

  // A folder at the given path gives the third warning, again without an exception escaping the
  // call.
  fs::create_directory(dir_ / "folder");
  _update_completion_file(dir_ / "folder", {0});
  EXPECT_EQ(logged().size(), 3u);
}

}  // namespace
}  // namespace zemble::testing
