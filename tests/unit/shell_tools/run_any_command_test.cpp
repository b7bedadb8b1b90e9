// The shell tool that asks the user, driven through the application's input as the user drives it.
#include "zemble/ai/tools/run_any_command.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "unit/app/app_fixture.hpp"
#include "zemble/ai/tools/tool_support.hpp"
#include "zemble/logger.hpp"
#include "zemble/support/process.hpp"

namespace zemble::ai::tools {
namespace {

using testing::run_until;
using testing::settle;
namespace fs = std::filesystem;

const char* const kTouchBlocked = "BLOCKED: Command `touch` is not authorised.";

class RunAnyCommand : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    sink_->set_pattern("%l %v");
    logger::get_logger("root")->sinks().push_back(sink_);
    root_ = dir_ / "project";
    app = &start();
    // Output is recorded with its style; the prompt still goes through the application.
    utils::set_ui_hooks({[this](const tui::StyledText& t, const std::string& style) {
                           printed.push_back(t.plain() + "|" + style);
                         },
                         {}});
  }
  void TearDown() override {
    std::erase(logger::get_logger("root")->sinks(), sink_);
    AppFixture::TearDown();
  }

  TaskOf<std::string> call(const std::string& command, const std::string& reason = "why") {
    printed.clear();
    return spawn_task_of(run_any_command(command, reason));
  }
  // Waits for the call to end or to ask; true when it asks.
  bool asks(const TaskOf<std::string>& task) {
    run_until([&] { return task.done() || prompt_pending(); });
    return !task.done();
  }
  bool prompt_pending() const {
    return app->input_future && !app->input_future->done() &&
           get_workflow_state().input_mode == InputMode::PICKER;
  }
  void press(const std::string& key) { run_until_complete(app->press(key)); }
  std::string finish(const TaskOf<std::string>& task) {
    run_until([&] { return task.done(); });
    return task.result();
  }
  // Asks for `command`, answers `key` and returns the result.
  std::string answer(const std::string& command, const std::string& key) {
    auto task = call(command);
    EXPECT_TRUE(asks(task)) << command;
    press(key);
    return finish(task);
  }
  bool exists(const char* name) const { return fs::exists(root_ / name); }
  bool logged_error() const {
    for (const auto& l : sink_->last_formatted())
      if (l.rfind("error", 0) == 0) return true;
    return false;
  }

  ZembleTui* app = nullptr;
  fs::path root_;
  std::vector<std::string> printed;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST_F(RunAnyCommand, PromptRowsAndTheKeysItTakes) {
  auto task = call("  touch d.txt ", "Makes a file.");
  ASSERT_TRUE(asks(task));
  EXPECT_EQ(printed, (std::vector<std::string>{
                         "\nZemble needs your permission to run the following shell command:|white",
                         "\ntouch d.txt|blue",
                         "\nReason: Makes a file.|white",
                         "\nGrant permission?|default",
                         "  (Y) Yolo, allow all commands for this goal.|green",
                         "  (G) Grant, just for this goal.|yellow",
                         "  (D) Deny, do not run the command.|red",
                         "  (R) Deny, and provide a reason.|red",
                         "\nCtrl+R to reset.|white",
                     }));
  EXPECT_EQ(app->input->placeholder(), "Press 'Y' or 'G' or 'D' or 'R' to make your choice");
  press("x");
  press("n");
  EXPECT_TRUE(prompt_pending());
  press("D");
  EXPECT_EQ(finish(task), shell_error("touch d.txt", kTouchBlocked));
  EXPECT_FALSE(exists("d.txt"));
  EXPECT_TRUE(app->input->disabled());
  EXPECT_EQ(app->spinner_message, "Continuing");
}

TEST_F(RunAnyCommand, YesAllowsEveryCommandOfTheGoal) {
  const Json r = Json::parse(answer("touch y.txt", "y"));
  EXPECT_EQ(r["command"], "touch y.txt");
  EXPECT_EQ(r["returncode"], 0);
  EXPECT_TRUE(exists("y.txt"));
  EXPECT_EQ(get_workflow_state().issue["yolo"], true);
  EXPECT_EQ(printed.back(),
            "\nYOLO mode enabled for this session. All commands will be allowed.|yellow");
  // A command the policy refuses now runs unasked, redirection included.
  auto next = call("echo hi > z.txt");
  EXPECT_FALSE(asks(next));
  EXPECT_EQ(Json::parse(next.result())["returncode"], 0);
  EXPECT_TRUE(exists("z.txt"));
  EXPECT_TRUE(printed.empty());
}

TEST_F(RunAnyCommand, GrantHoldsForTheSameCommandInThisGoalOnly) {
  EXPECT_EQ(Json::parse(answer("touch g.txt", "g"))["returncode"], 0);
  EXPECT_TRUE(exists("g.txt"));
  EXPECT_EQ(printed.size(), 9u);  // the prompt's rows, nothing after them
  EXPECT_FALSE(get_workflow_state().issue.contains("yolo"));
  fs::remove(root_ / "g.txt");

  auto again = call("touch   g.txt");  // the same command, spelt with more blanks
  EXPECT_FALSE(asks(again));
  EXPECT_EQ(Json::parse(again.result())["returncode"], 0);
  EXPECT_TRUE(exists("g.txt"));
  EXPECT_TRUE(printed.empty());
  // Another command still asks.
  EXPECT_EQ(answer("touch h.txt", "d"), shell_error("touch h.txt", kTouchBlocked));
  // A grant also holds in a full-auto goal, where anything else is refused unasked.
  get_workflow_state().issue["full_auto"] = true;
  auto granted = call("touch g.txt");
  EXPECT_FALSE(asks(granted));
  EXPECT_EQ(Json::parse(granted.result())["returncode"], 0);

  // The next goal starts with a new issue record: the grant is gone.
  fs::remove(root_ / "g.txt");
  get_workflow_state().issue = Json::object();
  EXPECT_EQ(answer("touch g.txt", "d"), shell_error("touch g.txt", kTouchBlocked));
  EXPECT_FALSE(exists("g.txt"));
}

TEST_F(RunAnyCommand, DenialWithAReasonGoesBackToTheModel) {
  auto task = call("touch r.txt");
  ASSERT_TRUE(asks(task));
  press("r");
  run_until([&] { return get_workflow_state().input_mode == InputMode::WAITING_FOR_TEXT; });
  EXPECT_EQ(app->input->placeholder(), "Enter your reason here (Ctrl+S/Ctrl+Enter to submit)");
  EXPECT_FALSE(app->input->disabled());
  app->input->set_text("  too risky  ");
  press("ctrl+s");
  EXPECT_EQ(finish(task),
            shell_error("touch r.txt",
                        "PERMISSION DENIED - The user provided the following reason for denying "
                        "permission:\n\ntoo risky"));
  EXPECT_EQ(std::vector<std::string>(printed.end() - 2, printed.end()),
            (std::vector<std::string>{"\nPlease provide a reason for the denial:|default",
                                      "\nDenial reason: too risky|blue"}));
  EXPECT_EQ(app->spinner_message, "Continuing");

  auto blank = call("touch r.txt");
  ASSERT_TRUE(asks(blank));
  press("r");
  run_until([&] { return get_workflow_state().input_mode == InputMode::WAITING_FOR_TEXT; });
  app->input->set_text("   ");
  press("ctrl+s");
  EXPECT_EQ(finish(blank), shell_error("touch r.txt", kTouchBlocked));
  EXPECT_EQ(printed.back(), "\nPlease provide a reason for the denial:|default");
  EXPECT_FALSE(exists("r.txt"));
}

TEST_F(RunAnyCommand, ResetWhileAskingCancelsWithoutRunning) {
  auto task = call("touch c.txt");
  ASSERT_TRUE(asks(task));
  press("ctrl+r");
  run_until([&] { return task.done(); });
  EXPECT_TRUE(is_cancelled(task.error()));
  EXPECT_FALSE(exists("c.txt"));
  EXPECT_FALSE(logged_error());
}

TEST_F(RunAnyCommand, CallsThatNeverAsk) {
  struct Case {
    const char* command;
    Json issue;
    std::string result;  // empty: a run record
  };
  const Case kCases[] = {
      {"  ", Json::object(), shell_error("", "Empty command received.")},
      {"ls 'a", Json::object(), shell_error("ls 'a", "Error running the command")},
      {"touch f.txt", Json{{"full_auto", true}}, shell_error("touch f.txt", kTouchBlocked)},
      {"touch f.txt", Json{{"yolo", "yes"}, {"full_auto", true}},
       shell_error("touch f.txt", kTouchBlocked)},
      {"ls -a", Json{{"full_auto", true}}, ""},
      {"ls -a", Json::object(), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    get_workflow_state().issue = c.issue;
    auto task = call(c.command);
    ASSERT_FALSE(asks(task));
    if (c.result.empty()) {
      EXPECT_EQ(Json::parse(task.result())["returncode"], 0);
    } else {
      EXPECT_EQ(task.result(), c.result);
    }
    EXPECT_TRUE(printed.empty());
  }
  EXPECT_FALSE(exists("f.txt"));
}

TEST_F(RunAnyCommand, WithoutTheApplicationARefusedCommandFails) {
  get_state().tui = nullptr;
  auto task = call("touch n.txt");
  EXPECT_FALSE(asks(task));
  EXPECT_EQ(task.result(), shell_error("touch n.txt", "Error running the command"));
  EXPECT_TRUE(logged_error());
  EXPECT_FALSE(exists("n.txt"));
  EXPECT_TRUE(printed.empty());
}

TEST_F(RunAnyCommand, OnlyCommandsNobodyApprovedRunConfined) {
  if (landlock_abi() < 1) GTEST_SKIP() << "no Landlock in this kernel";
  // The scratch folder lies in the temporary folder, which confined commands may write to.
  fs::create_directories(dir_ / "tmp");
  fs::create_directories(dir_ / "outside");
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string saved = tmpdir ? tmpdir : "";
  setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  std::ofstream(root_ / "t.sh") << "#!/bin/sh\ntouch \"$1\"\n";
  fs::permissions(root_ / "t.sh", fs::perms::owner_exec, fs::perm_options::add);
  get_project_state().project_config = Json{{"testing", {{"command", "./t.sh"}}}};
  const fs::path escaped = dir_ / "outside" / "escaped.txt";

  auto allowed = call("./t.sh " + escaped.string());
  EXPECT_FALSE(asks(allowed));
  EXPECT_NE(Json::parse(allowed.result())["returncode"], 0);
  EXPECT_FALSE(fs::exists(escaped));
  EXPECT_EQ(Json::parse(answer("touch " + escaped.string(), "g"))["returncode"], 0);
  EXPECT_TRUE(fs::exists(escaped));

  if (tmpdir)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST_F(RunAnyCommand, PromptShowsHiddenCharactersEscaped) {
  auto task = call(
      "touch a\rb\x1b[2K \xe2\x80\xae"
      "txt.exe");
  ASSERT_TRUE(asks(task));
  EXPECT_EQ(printed.at(1), "\ntouch a\\rb\\x1b[2K \\u202etxt.exe|blue");
  press("d");
  finish(task);
  struct Case {
    const char* in;
    const char* shown;
  };
  const Case kCases[] = {
      {"ls\nrm -rf x", "ls\\nrm -rf x"},
      {"a\tb\x7f", "a\\tb\\x7f"},
      {"caf\xc3\xa9 \xe2\x80\x8b\xe2\x81\xa6 \xc2\x85", "caf\xc3\xa9 \\u200b\\u2066 \\x85"},
      {"bad \xff byte", "bad \\xff byte"},
  };
  for (const Case& c : kCases) EXPECT_EQ(visible_command(c.in), c.shown) << c.in;
}

}  // namespace
}  // namespace zemble::ai::tools
