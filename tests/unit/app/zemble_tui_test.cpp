/*
 * Tests the terminal UI. It starts with the pure helpers for input height limits, spinner and busy
 * text and the picker placeholder, then moves to ZembleTui mounted through AppFixture. log_text
 * renders the app and reads the output log back as plain text, so startup text, printed markdown
 * and output buffered before the screen existed can be matched as strings. write_settings writes
 * the user settings file before start, to steer automatic sign-in. StartupHooks replace the
 * startup background work, so tests can observe its order and effects without real file scans,
 * checkpoints or network sign-in.
 */
#include "zemble/zemble_tui.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include <algorithm>
#include <fstream>

#include "app_fixture.hpp"
#include "zemble/config/config_store.hpp"
#include "zemble/config/tips.hpp"
#include "zemble/login.hpp"
#include "zemble/tui/rich_log.hpp"
#include "zemble/tui/style.hpp"

namespace zemble {
namespace {

using testing::AppFixture;
using testing::run_until;
using testing::settle;
namespace fs = std::filesystem;

// The container limit is half the rows rounded down, but never below 12, and the input limit is
// two less. 25 rows give 12 and 10, 31 give 15 and 13, and zero or negative rows fall back to 12
// and 10.
TEST(InputMaxHeights, HalfTheRowsButAtLeastTwelve) {
  struct Case {
    long long rows;
    InputMaxHeights want;
  };
  const Case kCases[] = {{24, {12, 10}}, {25, {12, 10}}, {40, {20, 18}}, {60, {30, 28}},
                         {31, {15, 13}}, {10, {12, 10}}, {0, {12, 10}},  {-7, {12, 10}}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rows);
    EXPECT_EQ(input_max_heights(c.rows), c.want);
  }
}

// The frame index wraps every eight frames, so frame 8 equals frame 0 and frame 9 shows the same
// frame as 1. A non-empty action is added in parentheses after the message, and busy_text appends
// a TIP paragraph only for a non-empty tip.
TEST(SpinnerLine, FramesMessageActionAndTip) {
  EXPECT_EQ(spinner_line(0, "Working", std::nullopt), "⢎   Working...");
  EXPECT_EQ(spinner_line(4, "Working", std::nullopt), " ⡱  Working...");
  EXPECT_EQ(spinner_line(8, "Working", std::nullopt), spinner_line(0, "Working", std::nullopt));
  EXPECT_EQ(spinner_line(9, "Working", std::nullopt), "⠎⠁  Working...");
  EXPECT_EQ(spinner_line(1, "Coding", std::string("Reading a.py")), "⠎⠁  Coding (Reading a.py)...");
  EXPECT_EQ(spinner_line(1, "Coding", std::string()), "⠎⠁  Coding...");
  EXPECT_EQ(busy_text("line", std::string("Use /help.")), "line\n\nTIP: Use /help.");
  EXPECT_EQ(busy_text("line", std::nullopt), "line");
  EXPECT_EQ(busy_text("line", std::string()), "line");
}

// Each key is quoted in upper case, and the keys are joined by 'or' alone, with no commas.
TEST(ChoicePlaceholder, NamesTheKeysInUpperCase) {
  EXPECT_EQ(choice_placeholder({"y", "n"}), "Press 'Y' or 'N' to make your choice");
  EXPECT_EQ(choice_placeholder({"y", "g", "p"}), "Press 'Y' or 'G' or 'P' to make your choice");
  EXPECT_EQ(choice_placeholder({"y"}), "Press 'Y' to make your choice");
}

class ZembleTuiTest : public AppFixture {
 protected:
  // The output log as plain text, one line per row.
  std::string log_text() {
    app_->render();  // wraps the rows at the screen's width
    auto& log = app_->query_one<tui::RichLog>(ZembleTui::kOutputArea);
    std::string out;
    for (const auto& row : log.rows()) out += row.plain() + "\n";
    return out;
  }
  void write_settings(const std::string& json) {
    // The file is overwritten in full, so each case sees only the JSON it passes.
    std::ofstream(config::user_settings_path()) << json;
  }
};

// Each expected line must appear after the end of the previous match, which checks order without
// requiring the lines to be adjacent.
TEST_F(ZembleTuiTest, StartupPrintsTheWelcomeTextInOrder) {
  start();
  const std::string text = log_text();
  const std::string root = (dir_ / "project").string();
  // The version line is built from the ZEMBLE_VERSION macro, so it always matches the build under
  // test.
  const std::vector<std::string> in_order = {
      "Welcome to Zemble! 🤘",
      "(Preview release: v" ZEMBLE_VERSION ")",
      "Working directory: " + root,
      "👆 Make sure the working directory above is the project root.",
      "Whats New:",
      "  • Saved chat sessions can be loaded with the /load command.",
      "Steps to start Zemblin'! 🤘",
      "  1. Log in using /login",
      "  2. Add funds to your account using /add-funds <amount>",
      "  3. Initialise Zemble using /init",
      "Once ready, tell Zemble your goal using /goal",
      "Chat with Zemble about your codebase using /chat",
      "Enter /help for instructions.",
      "Suggested workflows:",
      "  • If you know what you want, e.g. a new feature, use /goal.",
      "  • If unsure, e.g. debugging, start in /chat to understand the issue, then ask the AI to "
      "launch a goal in "
      "the chat.",
  };
  std::size_t at = 0;
  for (const auto& line : in_order) {
    SCOPED_TRACE(line);
    std::size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << text;
    at = found + line.size();
  }
  // The settings file is written with the defaults just after the first frame; no saved token, so
  // the prompt is armed.
  run_until([] { return fs::exists(config::user_settings_path()); });
  EXPECT_FALSE(app_->input->disabled());
  EXPECT_EQ(get_workflow_state().input_mode, InputMode::COMMAND);
  EXPECT_FALSE(app_->query_one(ZembleTui::kOutputArea).can_focus());
}

// A .zemblerc in the project root marks the project as initialised: the numbered first steps
// disappear, but the workflow advice stays.
TEST_F(ZembleTuiTest, InitialisedProjectSkipsTheFirstSteps) {
  std::ofstream(dir_ / "project" / ".zemblerc") << "{}";
  start();
  EXPECT_EQ(log_text().find("Steps to start"), std::string::npos);
  EXPECT_NE(log_text().find("Suggested workflows:"), std::string::npos);
}

// The busy sign-in line appears when a token key is present and auto is not false, even for an
// empty token. A missing token or auto set to false leaves the prompt ready. app_ is reset between
// cases so each start builds a new app.
TEST_F(ZembleTuiTest, SavedTokenShowsTheSignInBusyLine) {
  struct Case {
    const char* settings;
    bool busy;
  };
  const Case kCases[] = {
      {R"({"login": {"auto": true, "token": "secret"}})", true},
      {R"({"login": {"token": ""}})", true},
      {R"({"login": {"auto": false, "token": "secret"}})", false},
      {R"({"login": {"auto": true}})", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.settings);
    write_settings(c.settings);
    ZembleTui& app = start();
    EXPECT_EQ(app.input->disabled(), c.busy);
    if (c.busy) {
      EXPECT_EQ(app.spinner_message, "Logging you in");
      run_until([&] { return app.input->text().starts_with("⢎   Logging you in..."); });
    }
    app_.reset();
  }
}

// With the real attempt_auto_login wired in, each of these settings first shows the busy line, a
// numeric token and a non-boolean auto included. The failed sign-in then hands the prompt back in
// command mode, with a message in the log.
TEST_F(ZembleTuiTest, FailedAutomaticSignInGivesThePromptBack) {
  // Every settings value that shows the busy line, with the real sign-in (the cloud answers 404).
  const char* kSettings[] = {
      R"({"login": {"auto": true, "token": ""}})",
      R"({"login": {"auto": true, "token": null}})",
      R"({"login": {"token": 42}})",
      R"({"login": {"auto": "yes", "token": "rt-refused"}})",
  };
  StartupHooks hooks;
  hooks.attempt_auto_login = [] { return attempt_auto_login(); };
  for (const char* settings : kSettings) {
    SCOPED_TRACE(settings);
    write_settings(settings);
    ZembleTui& app = start(40, hooks);
    EXPECT_TRUE(app.input->disabled());
    run_until([&] { return !app.input->disabled(); });
    EXPECT_EQ(get_workflow_state().input_mode, InputMode::COMMAND);
    EXPECT_NE(log_text().find("Automatic login failed. Please log in again with /login."),
              std::string::npos);
    app_.reset();
  }
}

// Sorting removes any dependence on the order in which the four hooks finish. The one ordering
// that matters, sign-in after the welcome text, is captured in the text the sign-in hook records.
TEST_F(ZembleTuiTest, BackgroundWorkStartsAfterTheWelcomeText) {
  // The file and checkpoint hooks run on worker threads.
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  auto note = [&](std::string what) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(std::move(what));
  };
  auto saw_welcome = [this] {
    return log_text().find("Suggested workflows:") != std::string::npos;
  };
  StartupHooks hooks;
  hooks.set_project_files = [&] { note("files"); };
  hooks.cleanup_checkpoints_on_startup = [&] { note("checkpoints"); };
  hooks.attempt_auto_login = [&]() -> Awaitable<void> {
    note(saw_welcome() ? "login after welcome" : "login too early");
    co_return;
  };
  hooks.run_headless_goal = [&]() -> Awaitable<void> {
    note("goal");
    co_return;
  };
  // A non-empty goal option makes start run the headless goal hook.
  get_state().cli_options = {{"goal", "goal.md"}};
  start(40, hooks);
  // The sign-in task is already recorded in the state when start returns.
  ASSERT_TRUE(get_state().tasks.auto_login_task.has_value());
  run_until([&] {
    std::lock_guard lock(seen_mutex);
    return seen.size() == 4;
  });
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen,
            (std::vector<std::string>{"checkpoints", "files", "goal", "login after welcome"}));
}

// An empty goal option counts as no goal, so the headless hook never runs.
TEST_F(ZembleTuiTest, EmptyCommandLineGoalStartsNoHeadlessRun) {
  bool ran = false;
  StartupHooks hooks;
  hooks.run_headless_goal = [&]() -> Awaitable<void> {
    ran = true;
    co_return;
  };
  get_state().cli_options = {{"goal", ""}};
  start(40, hooks);
  settle();
  EXPECT_FALSE(ran);
}

// The limits follow input_max_heights: 40 rows give 20 and 18, and a resize to 60 gives 30 and 28.
// After the resize to 31, the no-argument form reads the same height and keeps 15 and 13.
TEST_F(ZembleTuiTest, InputLimitsFollowTheTerminalHeight) {
  ZembleTui& app = start(40);
  auto limits = [&] {
    return std::pair{*app.query_one(ZembleTui::kInputContainer).styles().max_height,
                     *app.input->styles().max_height};
  };
  EXPECT_EQ(limits(), (std::pair{20, 18}));
  app.resize(tui::Size{120, 60});
  EXPECT_EQ(limits(), (std::pair{30, 28}));
  app.resize(tui::Size{120, 31});
  EXPECT_EQ(limits(), (std::pair{15, 13}));
  app.update_input_max_heights();  // the screen's height
  EXPECT_EQ(limits(), (std::pair{15, 13}));
}

// Before start there are no widgets to style, and both forms must return without throwing.
TEST_F(ZembleTuiTest, InputLimitsBeforeTheScreenExistChangeNothing) {
  ZembleTui app(get_state());
  EXPECT_NO_THROW(app.update_input_max_heights(60));
  EXPECT_NO_THROW(app.update_input_max_heights());
}

// Disabling dims the input, darkens its background, picks a tip from config::TIPS and starts the
// spinner, which writes frames into the input text.
TEST_F(ZembleTuiTest, BusyLineShowsSpinnerAndTipUntilEnabled) {
  ZembleTui& app = start();
  app.disable_input();
  EXPECT_TRUE(app.input->disabled());
  EXPECT_DOUBLE_EQ(app.input->styles().opacity, 0.5);
  EXPECT_EQ(app.input->styles().background, tui::parse_color("#404040"));
  ASSERT_TRUE(app.current_tip.has_value());
  EXPECT_NE(std::find(config::TIPS.begin(), config::TIPS.end(), *app.current_tip),
            config::TIPS.end());
  run_until([&] { return app.input->text() == "⢎   Working...\n\nTIP: " + *app.current_tip; });

  // A second call keeps the spinner and shows the new message and the action.
  Task first = *app.spinner_task;
  app.spinner_action = "Reading main.cpp";
  app.disable_input("Coding");
  EXPECT_TRUE(*app.spinner_task == first);
  run_until([&] {
    return app.input->text().find("  Coding (Reading main.cpp)...") != std::string::npos;
  });

  // Enabling clears the text, sets the placeholder, and restores opacity and background. It drops
  // the action, the tip and the spinner task but keeps spinner_message. The later settle shows the
  // stopped spinner writes no further frames, and a second enable does not throw.
  app.enable_input("Type here");
  EXPECT_FALSE(app.input->disabled());
  EXPECT_EQ(app.input->text(), "");
  EXPECT_EQ(app.input->placeholder(), "Type here");
  EXPECT_DOUBLE_EQ(app.input->styles().opacity, 1.0);
  EXPECT_EQ(app.input->styles().background, tui::parse_color("#2f2f2f"));
  EXPECT_FALSE(app.spinner_action.has_value());
  EXPECT_FALSE(app.current_tip.has_value());
  EXPECT_FALSE(app.spinner_task.has_value());
  EXPECT_EQ(app.spinner_message, "Coding");
  settle();
  EXPECT_EQ(app.input->text(), "");
  EXPECT_TRUE(first.done());
  EXPECT_NO_THROW(app.enable_input());  // while ready
}

// Keys given in any case, or none at all (null or empty meaning y and n), become lower-case picker
// keys. The wait switches the input to picker mode and returns whatever the future is resolved
// with.
TEST_F(ZembleTuiTest, GetChoiceReturnsTheResolvedKey) {
  struct Case {
    std::optional<std::vector<std::string>> keys;
    std::vector<std::string> picker;
    const char* placeholder;
  };
  const Case kCases[] = {
      {std::nullopt, {"y", "n"}, "Press 'Y' or 'N' to make your choice"},
      {std::vector<std::string>{}, {"y", "n"}, "Press 'Y' or 'N' to make your choice"},
      {std::vector<std::string>{"Y", "G", "P"},
       {"y", "g", "p"},
       "Press 'Y' or 'G' or 'P' to make your choice"},
  };
  ZembleTui& app = start();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.placeholder);
    auto choice = spawn_task_of(app.get_choice(c.keys));
    run_until([&] { return app.input_future && !app.input_future->done(); });
    EXPECT_EQ(get_workflow_state().input_mode, InputMode::PICKER);
    EXPECT_EQ(app.picker_keys, c.picker);
    EXPECT_EQ(app.input->placeholder(), c.placeholder);
    EXPECT_FALSE(app.input->disabled());
    app.input_future->set_result(c.picker.back());
    run_until([&] { return choice.done(); });
    EXPECT_EQ(choice.result(), c.picker.back());
  }
}

// Cancelling the future ends the waiting task in cancellation, seen either as its cancelled state
// or as its error.
TEST_F(ZembleTuiTest, CancelledWaitEndsInCancellation) {
  ZembleTui& app = start();
  auto wait = spawn_task_of(app.wait_for_input());
  run_until([&] { return app.input_future.has_value(); });
  InputFuture future = *app.input_future;
  future.cancel();
  run_until([&] { return wait.done(); });
  EXPECT_TRUE(wait.cancelled() || is_cancelled(wait.error()));
  future.set_result("late");  // a done future takes no answer
  EXPECT_TRUE(future.cancelled());
}

// Style names match regardless of letter case. A plain string in markdown style is rendered,
// dropping the asterisks, but a StyledText already tagged markdown is written literally, and
// utils::cout in another style keeps its text as given.
TEST_F(ZembleTuiTest, PrintWritesStyledTextAndMarkdown) {
  ZembleTui& app = start();
  app.print("**loud**", "MarkDown");
  app.print(tui::StyledText("**kept**", "markdown"), "markdown");
  utils::cout("plain *text*", "red");
  const std::string text = log_text();
  EXPECT_NE(text.find("loud"), std::string::npos);
  EXPECT_EQ(text.find("**loud**"), std::string::npos);
  EXPECT_NE(text.find("**kept**"), std::string::npos);
  EXPECT_NE(text.find("plain *text*"), std::string::npos);
}

// Output printed before the screen exists is held, then written into the log at start, which
// leaves the buffer empty.
TEST_F(ZembleTuiTest, OutputFromBeforeTheScreenGoesToTheLog) {
  utils::cout("\nearly notice", "yellow");
  start();
  EXPECT_NE(log_text().find("early notice"), std::string::npos);
  EXPECT_TRUE(utils::take_unprinted_output().empty());
}

// With nothing running, ctrl+r prints the reset notice exactly once and leaves the typed text in
// the input.
TEST_F(ZembleTuiTest, ResetKeyWithNothingRunningPrintsTheNoticeOnce) {
  ZembleTui& app = start();
  app.input->set_text("half typed");
  run_until_complete(app.press("ctrl+r"));
  const std::string text = log_text();
  const std::string notice = "Zemble has been reset, enter a command to continue.";
  std::size_t first = text.find(notice);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(notice, first + 1), std::string::npos);
  EXPECT_EQ(app.input->text(), "half typed");
}

}  // namespace
}  // namespace zemble
