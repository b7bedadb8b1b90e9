// /epic in a terminal application without a terminal: the epic text is typed into the real input
// box; the review, the directives, the "start working" question and the goals of the set come from
// the scripted stages and keys.
#include "zemble/command_handlers/on_epic_command.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "../app/app_fixture.hpp"
#include "epic_fixture.hpp"
#include "zemble/support/http.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::testing {
namespace {

using command_handlers::on_epic_command;

// Each test fills keys_, answers_ and directives_ from EpicFixture before running, then reads
// calls_, banners_, prompt_backs_ and the goal set file to see what ran.
class EpicCommand : public EpicFixture {
 protected:
  void SetUp() override {
    EpicFixture::SetUp();
    ::setenv("ZEMBLE_LOG_FILE", (root_.parent_path() / "zemble.log").c_str(), 1);
    ::setenv("ZEMBLE_CLOUD_URL", "http://127.0.0.1:1", 1);
    // Every HTTP request through the default client gets a 404, and the cloud URL points at a
    // local address, so no test depends on a network service.
    http::set_default_client(std::make_shared<http::FakeClient>([](const http::Request&) {
      http::Response r;
      r.status = 404;
      return r;
    }));
    // The fixture's sink_ is added to this logger at debug level so logged_containing can search
    // what on_epic_command logs.
    auto log = logger::get_logger("on_epic_command");
    log->sinks().push_back(sink_);
    log->set_level(spdlog::level::debug);
  }
  void TearDown() override {
    // Teardown undoes SetUp in reverse order. The sink comes off first, and the state's pointer is
    // cleared before the application is destroyed. settle() then runs, and only after it are the
    // HTTP client and the fixture reset.
    std::erase(logger::get_logger("on_epic_command")->sinks(), sink_);
    get_state().tui = nullptr;
    app_.reset();
    settle();
    http::set_default_client(nullptr);
    ::unsetenv("ZEMBLE_CLOUD_URL");
    EpicFixture::TearDown();
  }
  // A headless application for the epic's text prompt; the output and the prompt's return stay
  // with the fixture's hooks.
  void start_app() {
    // The state points at the application while it exists, and start_headless runs it at a 120 by
    // 40 size without a terminal.
    app_ = std::make_unique<ZembleTui>(get_state());
    get_state().tui = app_.get();
    run_until_complete(app_->start_headless(tui::Size{120, 40}));
    auto backs = prompt_backs_;
    // The print hook is left empty, so output still goes to the buffer, while the prompt hook
    // counts each give-back through its own copy of the prompt_backs_ pointer.
    utils::set_ui_hooks({nullptr, [backs] { ++*backs; }});
    get_state().auth.user_id = "u1";
    get_state().auth.firebase_id_token = "t1";
    // The application's start sets every logger's level.
    logger::get_logger("on_epic_command")->set_level(spdlog::level::debug);
    logger::get_logger("goal_driver")->set_level(spdlog::level::debug);
    // Output from the start is discarded and the count is set to zero, so each test counts only
    // from here.
    printed();
    *prompt_backs_ = 0;
  }
  // Starts /epic, types `epic` once it is asked for and runs it to its end.
  void run_command(const std::string& epic) {
    // The command waits on app_->input_future. Once that future exists and is still pending, the
    // typed epic is set as its result, and the command then runs until it is done.
    Task command = spawn_task(on_epic_command(std::nullopt), "/epic");
    run_until([&] { return app_->input_future && !app_->input_future->done(); });
    app_->input_future->set_result(epic);
    run_until([&] { return command.done(); });
  }
  std::string the_file() { return read(".zemble/User-Auth-Login.md"); }
  int ticked() {
    const std::string f = the_file();
    int n = 0;
    // Counts the ticked boxes in the goal set file, starting at the first completed goal marker;
    // two finished goals give 2.
    for (std::size_t at = f.find(" - [X] **Complete**"); at != std::string::npos; at = f.find(" - [X]", at + 1)) ++n;
    return n;
  }
  // Each goal run, including the epic's own, is counted through the build_issue entries in calls_.
  int goal_runs() { return static_cast<int>(std::count(calls_.begin(), calls_.end(), "build_issue")); }

  std::unique_ptr<ZembleTui> app_;
};

TEST_F(EpicCommand, WordsAfterTheCommandAreRefused) {
  // Any words after /epic are refused before anything runs: one red usage line, one give-back of
  // the prompt, no stage called, and the restoration flag left false.
  for (const auto& words : {std::vector<std::string>{"now"}, std::vector<std::string>{"a", "b"}}) {
    *prompt_backs_ = 0;
    run_until_complete(on_epic_command(words));
    EXPECT_EQ(printed(), std::vector<std::string>{"red|\nError: /epic does not accept parameters. Usage: /epic"});
    EXPECT_EQ(*prompt_backs_, 1);
    EXPECT_FALSE(get_workflow_state().epic_input_restoration_owned);
    EXPECT_TRUE(calls_.empty());
  }
}

TEST_F(EpicCommand, AnsweringNoLeavesTheFileAndGivesThePromptBackOnce) {
  start_app();
  // The second key answers the start question with n, so only the epic runs and the file keeps
  // every box empty.
  keys_ = {"y", "n"};
  answers_ = {"#commit"};
  run_command("add user login");
  const auto out = printed();
  EXPECT_TRUE(has(out, "default|\nWould you like to start working on the newly created goals?"));
  EXPECT_TRUE(has(out, "green|  (Y) Start working on these goals"));
  EXPECT_TRUE(has(out, "red|  (N) Return to command input"));
  EXPECT_EQ(*prompt_backs_, 1) << "given back before the question only";
  EXPECT_EQ(goal_runs(), 1) << "only the epic ran";
  EXPECT_EQ(ticked(), 0);
  EXPECT_FALSE(get_workflow_state().current_goals_iteration_task.has_value());
  EXPECT_FALSE(get_workflow_state().epic_input_restoration_owned);
  EXPECT_FALSE(has(banners_, "Working on goals"));
}

TEST_F(EpicCommand, AnsweringYesRunsTheGoalsOfTheFile) {
  start_app();
  keys_ = {"y", "y", "y", "y"};  // accept the set, start working, accept each goal's proposal
  answers_ = {""};
  run_command("add user login");
  EXPECT_TRUE(has(banners_, "Working on goals"));
  EXPECT_EQ(goal_runs(), 3) << "the epic and its two goals";
  EXPECT_EQ(ticked(), 2);
  EXPECT_EQ(get_workflow_state().goal_status, "success");
  EXPECT_EQ(*prompt_backs_, 2) << "once before the question, once when the set ended";
  EXPECT_FALSE(get_workflow_state().current_goals_iteration_task.has_value());
  EXPECT_FALSE(get_workflow_state().epic_input_restoration_owned);
}

TEST_F(EpicCommand, FullAutoStartsTheGoalsWithoutAQuestion) {
  start_app();
  // With #full-auto the goals start with neither the question nor the banner, and the prompt is
  // given back only once.
  directives_ = {"#full-auto"};
  run_command("add user login");
  const auto out = printed();
  EXPECT_FALSE(has(out, "default|\nWould you like to start working on the newly created goals?"));
  EXPECT_FALSE(has(banners_, "Working on goals"));
  EXPECT_EQ(goal_runs(), 3);
  EXPECT_EQ(ticked(), 2);
  EXPECT_EQ(*prompt_backs_, 1);
}

TEST_F(EpicCommand, AnEpicRunWithoutSuccessEndsQuietly) {
  start_app();
  struct Case {
    const char* name;
    std::string typed;
    bool fail;
  };
  // A whitespace-only entry and a failed decomposition must both end without the question, and
  // each case first leaves behind an old successful epic with full_auto set.
  const Case cases[] = {{"empty entry", " \n ", false}, {"failed decomposition", "add user login", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What a previous successful epic left behind must not be offered (or run) again.
    write(".zemble/old.md", "# ===EPIC===\n\nold\n\n# ===GOAL===\n- [ ] **Complete**\n\nold goal\n");
    WorkflowState& wf = get_workflow_state();
    wf.goal_status = "success";
    // The old epic's goals and file path are stored as a previous successful run would leave them.
    wf.epic = Json{{"goals", Json::array({goal("old", "old goal", 1)})}, {"file", (root_ / ".zemble/old.md").string()}};
    wf.issue = {{"full_auto", true}};
    fail_suggest_ = c.fail;
    *prompt_backs_ = 0;
    calls_.clear();
    run_command(c.typed);
    const auto out = printed();
    EXPECT_FALSE(has(out, "default|\nWould you like to start working on the newly created goals?"));
    EXPECT_FALSE(has(out, "red|\nAn error occurred during epic goal iteration."));
    EXPECT_EQ(read(".zemble/old.md").find("[X]"), std::string::npos);
    EXPECT_LE(goal_runs(), 1);
    EXPECT_EQ(*prompt_backs_, 1);
    EXPECT_FALSE(wf.epic_input_restoration_owned);
    // A blank entry clears goal_status, while a failed decomposition sets it to failure.
    EXPECT_EQ(wf.goal_status, c.fail ? std::optional<std::string>("failure") : std::nullopt);
  }
}

TEST_F(EpicCommand, AGoalSetFileGoneBeforeTheAnswerIsReportedInRed) {
  start_app();
  keys_ = {"y"};
  answers_ = {""};
  // The goal set file is deleted while the start question is answered, so reading it afterwards
  // fails. The test expects a red error, a logged unexpected error, no goal run and two give-backs
  // of the prompt.
  goal_driver::goal_ui().get_choice = [this](std::vector<std::string> keys) -> Awaitable<std::string> {
    if (keys == std::vector<std::string>{"y", "n"}) {
      fs::remove(root_ / ".zemble/User-Auth-Login.md");
      co_return "y";
    }
    co_return "y";
  };
  run_command("add user login");
  EXPECT_TRUE(has(printed(), "red|\nAn error occurred during epic goal iteration."));
  EXPECT_TRUE(logged_containing("Unexpected error during epic goal iteration"));
  EXPECT_EQ(goal_runs(), 1);
  EXPECT_EQ(*prompt_backs_, 2);
  EXPECT_FALSE(get_workflow_state().current_goals_iteration_task.has_value());
}

TEST_F(EpicCommand, TheCleanUpClearsOnlyItsOwnGoalSetTask) {
  start_app();
  keys_ = {"y", "y", "y", "y"};
  answers_ = {""};
  // While the first goal of the set writes code, another command stores its own goal-set task.
  Task other = spawn_task(sleep_for(std::chrono::milliseconds(0)), "other");
  auto& stages = goal_driver::goal_stages();
  auto code = stages.generate_code;
  // Wrapping generate_code lets the test act during the first goal: it stores other as the current
  // goal-set task and then calls the original stage.
  stages.generate_code = [&, code](Json subtask, std::optional<ThinkingLevel> level) {
    if (issue().value("goal", "") == "Add a login page.") get_workflow_state().current_goals_iteration_task = other;
    return code(std::move(subtask), level);
  };
  run_command("add user login");
  EXPECT_EQ(ticked(), 2);
  ASSERT_TRUE(get_workflow_state().current_goals_iteration_task.has_value());
  // Because the stored task is no longer the epic's own, the clean-up leaves it in place.
  EXPECT_TRUE(*get_workflow_state().current_goals_iteration_task == other);
}

TEST_F(EpicCommand, AResetWhileTheGoalsRunEndsTheCommandQuietly) {
  start_app();
  keys_ = {"y", "y"};
  answers_ = {""};
  auto& stages = goal_driver::goal_stages();
  auto code = stages.generate_code;
  // Cancelling the running goal-set task during the first goal's code stage is logged as cancelled
  // by the user. Nothing is ticked, no red error appears, and the task slot ends up empty.
  stages.generate_code = [&, code](Json subtask, std::optional<ThinkingLevel> level) {
    const TaskHandle running = get_workflow_state().current_goals_iteration_task;
    if (running && issue().value("goal", "") == "Add a login page.") running->cancel();
    return code(std::move(subtask), level);
  };
  run_command("add user login");
  EXPECT_TRUE(logged_containing("Epic goal iteration was cancelled by the user."));
  EXPECT_FALSE(has(printed(), "red|\nAn error occurred during epic goal iteration."));
  EXPECT_EQ(ticked(), 0);
  EXPECT_EQ(*prompt_backs_, 2);
  EXPECT_FALSE(get_workflow_state().current_goals_iteration_task.has_value());
}

}  // namespace
}  // namespace zemble::testing
