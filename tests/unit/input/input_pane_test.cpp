// The input pane driven by keys in a headless application: completion, history, pastes and
// command submission.
#include "zemble/input_pane.hpp"

#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>
#include <gtest/gtest.h>

#include "zemble/state.hpp"
#include "zemble/support/task.hpp"
#include "zemble/tui/app.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class PaneApp : public tui::App {
 public:
  InputPane* pane = nullptr;
  std::vector<std::unique_ptr<tui::Widget>> compose() override {
    auto p = std::make_unique<InputPane>("input");
    pane = p.get();
    p->focus();
    std::vector<std::unique_ptr<tui::Widget>> widgets;
    widgets.push_back(std::move(p));
    return widgets;
  }
};

class InputPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_state();
    utils::take_unprinted_output();
    run_until_complete(app_.start_headless({80, 24}));
  }
  void TearDown() override { reset_state(); }

  InputPane& pane() { return *app_.pane; }
  void press(const std::string& key) { run_until_complete(app_.press(key)); }
  void type(std::string_view text) { run_until_complete(app_.type_text(text)); }
  void paste(std::string text) { run_until_complete(app_.paste(std::move(text))); }
  void mode(InputMode m) { get_workflow_state().input_mode = m; }
  // Replaces the text and puts the cursor at its end.
  void set(const std::string& text) {
    pane().set_text(text);
    auto loc = location_from_index(to_u32_text(text), 1LL << 40);
    pane().set_cursor_location(loc);
  }
  static std::u32string to_u32_text(const std::string& s) {
    std::u32string out;
    for (unsigned char c : s) out.push_back(c);  // ASCII fixtures only
    return out;
  }
  tui::CursorLocation cursor() { return pane().cursor_location(); }
  std::vector<std::string> printed() {
    std::vector<std::string> out;
    for (const auto& p : utils::take_unprinted_output()) out.push_back(p.style + "|" + p.text.plain());
    return out;
  }

  PaneApp app_;
};

std::string lines_text(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST_F(InputPaneTest, TabCyclesCommandCandidatesBothWays) {
  type("/au");
  press("tab");
  EXPECT_EQ(pane().text(), "/auto-charge ");
  EXPECT_EQ(cursor(), (tui::CursorLocation{0, 13}));
  press("tab");
  EXPECT_EQ(pane().text(), "/auto-charge off ");
  press("shift+tab");
  EXPECT_EQ(pane().text(), "/auto-charge ");
  press("shift+tab");
  EXPECT_EQ(pane().text(), "/auto-commit status ");  // wraps to the last
}

TEST_F(InputPaneTest, TabCompletionDeclinesWhereItShould) {
  type("   /HE");
  press("tab");
  EXPECT_EQ(pane().text(), "/help ");
  for (const char* text : {"/zz", "/help me", "help"}) {
    SCOPED_TRACE(text);
    set(text);
    press("tab");
    EXPECT_EQ(pane().text(), std::string(text) + "    ");  // left to the text area (indent)
  }
  mode(InputMode::WAITING_FOR_TEXT);
  set("/he");
  press("tab");
  EXPECT_EQ(pane().text(), "/he    ");
}

TEST_F(InputPaneTest, TypingEndsTheSessionAndTheNextTabStartsAnew) {
  type("/au");
  press("tab");
  type("o");
  EXPECT_EQ(pane().text(), "/auto-charge o");
  press("tab");
  EXPECT_EQ(pane().text(), "/auto-charge off ");
  press("tab");
  EXPECT_EQ(pane().text(), "/auto-charge on ");
}

TEST_F(InputPaneTest, ABlankTypedAfterACompletionKeepsTheSession) {
  type("/au");
  press("tab");
  press("space");  // not an editing key: the session goes on over the whole text
  press("tab");
  EXPECT_EQ(pane().text(), "/auto-charge off ");
}

TEST_F(InputPaneTest, DirectiveCompletionWhileTypingAGoal) {
  mode(InputMode::WAITING_FOR_GOAL);
  type("Fix the login #fo");
  press("tab");
  EXPECT_EQ(pane().text(), "Fix the login #focus(");
  EXPECT_EQ(cursor(), (tui::CursorLocation{0, 21}));
  set("#yo");
  type("l");  // an editing key ends the old session
  press("tab");
  EXPECT_EQ(pane().text(), "#yolo ");
  set("x\n");
  type("#");
  press("shift+tab");
  EXPECT_EQ(pane().text(), "x\n#yolo ");  // the last name, ignoring case
  set("issue#fo");
  type("o");
  press("tab");
  EXPECT_EQ(pane().text(), "issue#foo    ");
}

TEST_F(InputPaneTest, PathCompletionAfterAtInChat) {
  get_project_state().set_project_files({"src/main.py", "src/map.py", "docs/my notes.md", "README.md"});
  mode(InputMode::CHAT);
  type("see @src/ma");
  press("tab");
  EXPECT_EQ(pane().text(), "see @src/main.py");
  press("tab");
  EXPECT_EQ(pane().text(), "see @src/map.py");
  press("tab");
  EXPECT_EQ(pane().text(), "see @src/main.py");
  set("x @note");
  type("s");
  press("tab");
  EXPECT_EQ(pane().text(), "x @`docs/my notes.md`");
  set("name@exampl");
  type("e");
  press("tab");
  EXPECT_EQ(pane().text(), "name@example    ");
  mode(InputMode::COMMAND);
  set("/x @sr");
  type("c");
  press("tab");
  EXPECT_EQ(pane().text(), "/x @src    ");  // command mode never completes paths
}

TEST_F(InputPaneTest, PathSessionsAreKeptPerMode) {
  get_project_state().set_project_files({"a1.txt", "a2.txt", "a3.txt"});
  mode(InputMode::CHAT);
  type("@a");
  press("tab");
  EXPECT_EQ(pane().text(), "@a1.txt");
  EXPECT_EQ(pane()._at_tab_candidates_by_mode.count(InputMode::CHAT), 1u);
  mode(InputMode::WAITING_FOR_TEXT);
  type("x");  // an editing key in this mode leaves the chat session alone
  EXPECT_EQ(pane()._at_tab_candidates_by_mode.count(InputMode::CHAT), 1u);
}

TEST_F(InputPaneTest, NoStaleCandidateAfterTheTextIsReplaced) {
  // Goal directive session, then the text is replaced by someone else: Tab must not write there.
  mode(InputMode::WAITING_FOR_GOAL);
  type("#fo");
  press("tab");
  ASSERT_EQ(pane().text(), "#focus(");
  set("unrelated words");
  press("tab");
  EXPECT_THAT(pane().text(), Not(HasSubstr("#")));

  // Path session, then the text is replaced by a workflow: nothing is written over it.
  get_project_state().set_project_files({"src/a.py", "src/b.py"});
  mode(InputMode::CHAT);
  set("@sr");
  type("c");
  press("tab");
  ASSERT_EQ(pane().text(), "@src/a.py");
  set("x");
  press("tab");
  EXPECT_EQ(pane().text(), "x    ");

  // Path session, then a small paste: the next Tab starts from the text as it now is.
  get_project_state().set_project_files({"src/a.py", "src/b.py"});
  mode(InputMode::CHAT);
  set("see @sr");
  type("c");
  press("tab");
  ASSERT_EQ(pane().text(), "see @src/a.py");
  paste("hello");
  press("tab");
  EXPECT_EQ(pane().text(), "see @src/a.pyhello    ");

  // Command session, then submission and history recall: the recalled text starts a new session
  // instead of stepping the old one on to "/auto-charge off ".
  mode(InputMode::COMMAND);
  set("/a");
  type("u");
  press("tab");
  ASSERT_EQ(pane().text(), "/auto-charge ");
  press("enter");
  ASSERT_EQ(pane().text(), "");
  press("up");
  ASSERT_EQ(pane().text(), "/auto-charge");
  press("tab");
  EXPECT_EQ(pane().text(), "/auto-charge ");
}

TEST_F(InputPaneTest, LargePasteBecomesAPlaceholderAndIsSubmittedWhole) {
  type("/goal ");
  paste(lines_text(20));
  EXPECT_EQ(pane().line_count(), 21);  // 20 lines are inserted as pasted
  pane().set_text("/goal ");
  pane().set_cursor_location({0, 6});
  const std::string big = lines_text(21);
  paste(big);
  EXPECT_EQ(pane().text(), "/goal [paste #1, 21 lines]");
  paste(lines_text(30));
  EXPECT_EQ(pane().text(), "/goal [paste #1, 21 lines][paste #2, 30 lines]");
  get_state().auth.user_id = "u1";
  press("ctrl+s");
  EXPECT_EQ(pane().text(), "");
  ASSERT_EQ(pane()._command_history.size(), 1u);
  EXPECT_EQ(pane()._command_history.back(), "/goal " + big + lines_text(30).substr(0, lines_text(30).size() - 1));
  paste(lines_text(25));
  EXPECT_EQ(pane().text(), "[paste #1, 25 lines]");  // numbering restarts after a submission
}

TEST_F(InputPaneTest, HundredThousandLinePasteIsKeptExactly) {
  std::string big;
  for (int i = 0; i < 100000; ++i) big += "row " + std::to_string(i) + (i % 7 ? "\n" : "\r\n");
  mode(InputMode::COMMAND);
  type("/goal ");
  paste(big);
  EXPECT_EQ(pane().text(), "/goal [paste #1, 100000 lines]");
  EXPECT_EQ(pane()._maybe_restore_pasted_content(pane().text()), "/goal " + big);
}

TEST_F(InputPaneTest, DamagedPlaceholderIsDroppedAtTheNextEditingKey) {
  mode(InputMode::WAITING_FOR_TEXT);
  paste(lines_text(21));
  press("home");
  press("enter");  // the placeholder moves to the next row and is still found there
  press("end");
  EXPECT_EQ(pane()._maybe_restore_pasted_content(pane().text()), "\n" + lines_text(21));
  press("backspace");  // damages the placeholder
  press("left");       // the next editing key drops its stored text
  EXPECT_TRUE(pane()._pastes_map.empty());
  EXPECT_EQ(pane()._maybe_restore_pasted_content(pane().text()), "\n[paste #1, 21 lines");
}

TEST_F(InputPaneTest, HistoryWalksBackAndForth) {
  for (const char* c : {"/help", "/HELP", "/logout"}) {
    set(c);
    press("enter");
  }
  EXPECT_THAT(pane()._command_history, ElementsAre("/help", "/logout"));
  printed();
  press("up");
  EXPECT_EQ(pane().text(), "/logout");
  press("up");
  EXPECT_EQ(pane().text(), "/help");
  press("up");
  EXPECT_EQ(pane().text(), "/help");
  press("down");
  EXPECT_EQ(pane().text(), "/logout");
  press("down");
  EXPECT_EQ(pane().text(), "");
  EXPECT_FALSE(pane()._history_index.has_value());
  set("a\nb");
  press("down");  // not browsing: the cursor moves
  EXPECT_EQ(pane().text(), "a\nb");
}

TEST_F(InputPaneTest, EnterAndSubmitKeysInCommandMode) {
  type("/HELP");
  press("enter");
  EXPECT_EQ(pane().text(), "");
  EXPECT_THAT(pane()._command_history, ElementsAre("/HELP"));
  EXPECT_EQ(printed().size(), 46u);

  type("hello");
  press("enter");
  EXPECT_EQ(pane().text(), "hello\n");  // not a command: a line break
  EXPECT_TRUE(printed().empty());

  type("/nope");
  press("ctrl+s");
  EXPECT_EQ(pane().text(), "hello\n/nope");
  EXPECT_THAT(printed(), ElementsAre("red|\nCommand not recognised. Type '/help' for a list of commands."));

  pane().set_text("   ");
  press("ctrl+s");  // blank text: nothing happens
  EXPECT_TRUE(printed().empty());
}

// F2 appends the clipboard through the platform's clipboard tool; a stand-in tool on PATH plays it.
TEST_F(InputPaneTest, F2AppendsTheClipboardAtTheEnd) {
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("zemble-clipboard-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");

  setenv("PATH", dir.c_str(), 1);  // no clipboard tool at all
  set("abc");
  press("f2");
  EXPECT_EQ(pane().text(), "abc");
  EXPECT_THAT(printed(), ElementsAre("yellow|\nClipboard functionality is not available."));

  {
    std::ofstream tool(dir / "pbpaste");
    tool << "#!/bin/sh\nprintf 'clip\\nboard'\n";
  }
  std::filesystem::permissions(dir / "pbpaste", std::filesystem::perms::owner_all);
  setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
  pane().set_cursor_location({0, 1});
  press("f2");
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(pane().text(), "abcclip\nboard");
  EXPECT_EQ(cursor(), (tui::CursorLocation{0, 7}));  // the column is clamped to the first row
  EXPECT_TRUE(pane()._pastes_map.empty());          // never folded into a placeholder
  std::filesystem::remove_all(dir);
}

TEST_F(InputPaneTest, UpOnAnEmptyGoalPromptFillsInTheLastGoal) {
  const std::filesystem::path root =
      std::filesystem::path(::testing::TempDir()) / ("zemble-last-goal-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  get_project_state().project_root = root;
  mode(InputMode::WAITING_FOR_GOAL);
  press("up");  // no saved goal: nothing changes
  EXPECT_EQ(pane().text(), "");
  utils::save_last_goal("Fix the login page");
  press("up");
  EXPECT_EQ(pane().text(), "Fix the login page");
  set("one\ntwo");
  press("up");  // text present: the cursor moves
  EXPECT_EQ(pane().text(), "one\ntwo");
  EXPECT_EQ(cursor().row, 0);
  std::filesystem::remove_all(root);
}

TEST_F(InputPaneTest, SignInRefusalIsStillRecorded) {
  type("/usage");
  press("enter");
  EXPECT_EQ(pane().text(), "");
  EXPECT_THAT(pane()._command_history, ElementsAre("/usage"));
  EXPECT_THAT(printed(), ElementsAre("red|\nYou must be logged in before you can run the /usage command. Log in "
                                     "using /login"));
}

// The application side of a pending answer: a real application object, not started, whose
// pending future and picker keys the pane reads through the session record.
class WaitingInputTest : public InputPaneTest {
 protected:
  void SetUp() override {
    setenv("ZEMBLE_LOG_FILE", (::testing::TempDir() + "zemble-input-test.log").c_str(), 1);
    InputPaneTest::SetUp();
    tui_ = std::make_unique<ZembleTui>(get_state());
    get_state().tui = tui_.get();
  }
  void TearDown() override {
    get_state().tui = nullptr;
    InputPaneTest::TearDown();
  }
  InputFuture wait_for(InputMode m) {
    mode(m);
    tui_->input_future = InputFuture();
    return *tui_->input_future;
  }
  static std::string result(const InputFuture& f) { return run_until_complete(f.wait()); }
  std::unique_ptr<ZembleTui> tui_;
};

TEST_F(WaitingInputTest, SubmitKeysHandTheTextToTheWaitingWorkflow) {
  for (InputMode m : {InputMode::WAITING_FOR_TEXT, InputMode::WAITING_FOR_GOAL}) {
    SCOPED_TRACE(std::string(to_string(m)));
    auto f = wait_for(m);
    type("first");
    press("enter");  // a line break, not a submission
    type("second ");
    EXPECT_FALSE(f.done());
    press("ctrl+j");
    ASSERT_TRUE(f.done());
    EXPECT_EQ(result(f), "first\nsecond");
    EXPECT_EQ(pane().text(), "");
    EXPECT_EQ(get_workflow_state().input_mode, InputMode::COMMAND);
    EXPECT_TRUE(pane()._command_history.empty());
  }
}

TEST_F(WaitingInputTest, SubmitWithNothingPendingKeepsTextAndMode) {
  mode(InputMode::WAITING_FOR_TEXT);
  type("kept");
  press("meta+s");
  EXPECT_EQ(pane().text(), "kept");
  EXPECT_EQ(get_workflow_state().input_mode, InputMode::WAITING_FOR_TEXT);
}

TEST_F(WaitingInputTest, ChatSendsChatCommandsWithEnterAndMessagesWithSubmitKeys) {
  auto f = wait_for(InputMode::CHAT);
  type("why?");
  press("enter");
  EXPECT_FALSE(f.done());
  EXPECT_EQ(pane().text(), "why?\n");
  press("ctrl+s");
  EXPECT_EQ(result(f), "why?");
  EXPECT_EQ(get_workflow_state().input_mode, InputMode::CHAT);

  f = wait_for(InputMode::CHAT);
  type("/SAVE notes.md ");
  press("enter");
  EXPECT_EQ(result(f), "/SAVE notes.md");
  EXPECT_EQ(pane().text(), "");
}

TEST_F(WaitingInputTest, PickerTakesOnlyItsKeysAndAlwaysClearsThePane) {
  auto f = wait_for(InputMode::PICKER);
  tui_->picker_keys = std::vector<std::string>{"y", "n"};
  pane().set_text("left over");
  for (const char* key : {"x", "enter", "tab", "up", "f2"}) {
    press(key);
    EXPECT_FALSE(f.done()) << key;
    EXPECT_EQ(pane().text(), "") << key;
  }
  EXPECT_EQ(get_workflow_state().input_mode, InputMode::PICKER);
  press("Y");
  EXPECT_EQ(result(f), "y");
  EXPECT_EQ(get_workflow_state().input_mode, InputMode::COMMAND);
}

TEST_F(WaitingInputTest, ResetKeyCancelsThePendingChoiceOnce) {
  auto f = wait_for(InputMode::PICKER);
  tui_->picker_keys = std::vector<std::string>{"y", "n"};
  press("meta+r");
  EXPECT_TRUE(f.cancelled());
  EXPECT_EQ(get_workflow_state().input_mode, InputMode::COMMAND);
  EXPECT_THAT(printed(), ElementsAre("yellow|\nZemble has been reset, enter a command to continue."));
}

}  // namespace
}  // namespace zemble
