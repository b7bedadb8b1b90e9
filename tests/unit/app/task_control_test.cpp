/*
 * Tests abort_process, the reset, both against fake tasks with recorded print and prompt hooks and
 * against a mounted application through AppFixture. The fake tasks sleep for an hour, so only
 * cancellation ends them, and sleeper records the order in which they end. The tests fix the order
 * of cancellation and which task fields are cleared afterwards. They also check that a chat reset
 * touches only the chat and when the prompt is handed back.
 */
#include "zemble/task_control.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app_fixture.hpp"
#include "zemble/state.hpp"
#include "zemble/support/task.hpp"
#include "zemble/utils.hpp"

namespace zemble {
namespace {

using testing::run_until;
using testing::settle;

// The text abort_process prints in yellow, leading newline included.
const char* const kNotice = "\nZemble has been reset, enter a command to continue.";

// The reset against fake tasks, without a terminal application (print and prompt are recorded).
class AbortProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_state();
    utils::take_unprinted_output();
    // The first hook records each printed text and its style joined by |; the second counts
    // requests for the prompt.
    utils::set_ui_hooks({[this](const tui::StyledText& t, const std::string& style) {
                           printed_.push_back(t.plain() + "|" + style);
                         },
                         [this] { ++prompts_; }});
  }
  // Hooks are cleared and pending tasks settled so nothing carries into the next test.
  void TearDown() override {
    utils::set_ui_hooks({});
    settle();
  }

  // A task that waits until cancelled; records the order of cancellations in `ended_`.
  Task sleeper(std::string name) {
    // Any exception from the sleep, cancellation included, is held so the name can be recorded
    // before it is rethrown; the task therefore still ends cancelled.
    auto body = [](std::vector<std::string>* ended, std::string n) -> Awaitable<void> {
      std::exception_ptr stop;
      try {
        co_await sleep_for(std::chrono::hours(1));
      } catch (...) {
        stop = std::current_exception();
      }
      ended->push_back(n);
      std::rethrow_exception(stop);
    };
    Task t = spawn_task(body(&ended_, name), name);
    // settle runs the new task to its first suspension, so it is really waiting when the test
    // continues.
    settle();
    return t;
  }
  // A task that, once cancelled, fails with an ordinary error instead.
  Task failing_on_cancel() {
    // Only Cancelled is caught, and then a runtime_error is thrown, so the task ends failed rather
    // than cancelled.
    auto body = []() -> Awaitable<void> {
      bool cancelled = false;
      try {
        co_await sleep_for(std::chrono::hours(1));
      } catch (const Cancelled&) {
        cancelled = true;
      }
      if (cancelled) throw std::runtime_error("cleanup failed");
    };
    Task t = spawn_task(body(), "failing");
    settle();
    return t;
  }
  Task finished() {
    Task t = spawn_task([]() -> Awaitable<void> { co_return; }(), "finished");
    settle();
    return t;
  }
  void reset() { run_until_complete(abort_process()); }

  std::vector<std::string> printed_;
  std::vector<std::string> ended_;
  int prompts_ = 0;
};

// Fields holding tasks that already finished count as nothing running: only the notice is printed,
// and in the default input mode no prompt is requested.
TEST_F(AbortProcess, NothingRunningOnlyPrintsTheNotice) {
  get_workflow_state().current_goal_task = finished();
  get_state().tasks.current_init_task = finished();
  reset();
  EXPECT_EQ(printed_, (std::vector<std::string>{std::string(kNotice) + "|yellow"}));
  EXPECT_EQ(prompts_, 0);
}

// A mode waiting for text rather than a command makes the reset request the prompt exactly once.
TEST_F(AbortProcess, InputNotReadyForACommandGivesThePromptBack) {
  get_workflow_state().input_mode = InputMode::WAITING_FOR_TEXT;
  reset();
  EXPECT_EQ(prompts_, 1);
}

// Six fields hold sleeping tasks, but ended_ must list only the five outside the chat, in this
// fixed order.
TEST_F(AbortProcess, CancelsEveryRecordedTaskInOrderAndWaitsForEach) {
  WorkflowState& wf = get_workflow_state();
  TaskState& tasks = get_state().tasks;
  wf.current_goal_task = sleeper("goal");
  wf.current_goals_iteration_task = sleeper("iteration");
  wf.current_read_goal_set_task = sleeper("goal set");
  tasks.current_init_task = sleeper("init");
  tasks.current_reindex_task = sleeper("reindex");
  get_chat_state().current_chat_task = sleeper("chat");

  reset();
  EXPECT_EQ(ended_, (std::vector<std::string>{"goal", "iteration", "goal set", "init", "reindex"}));
  EXPECT_TRUE(wf.current_goal_task->done());
  EXPECT_TRUE(wf.current_goal_task->cancelled());
  // The goal, init and re-index fields belong to their owners; the two goal-set fields are cleared.
  EXPECT_TRUE(wf.current_goal_task.has_value());
  EXPECT_TRUE(tasks.current_init_task.has_value());
  EXPECT_TRUE(tasks.current_reindex_task.has_value());
  EXPECT_FALSE(wf.current_goals_iteration_task.has_value());
  EXPECT_FALSE(wf.current_read_goal_set_task.has_value());
  EXPECT_FALSE(get_chat_state().current_chat_task->done());  // the chat is not part of this reset
  EXPECT_EQ(prompts_, 1);
  // The chat task is cancelled by hand so it does not outlive the test.
  get_chat_state().current_chat_task->cancel();
}

// The iteration task stores a new task in its own field while it is being cancelled. The reset
// must notice that the field no longer holds the task it cancelled, and leave the replacement
// there instead of clearing it.
TEST_F(AbortProcess, FieldRefilledMeanwhileIsLeftAlone) {
  WorkflowState& wf = get_workflow_state();
  Task replacement = sleeper("replacement");
  auto body = [](Task next) -> Awaitable<void> {
    std::exception_ptr stop;
    try {
      co_await sleep_for(std::chrono::hours(1));
    } catch (...) {
      stop = std::current_exception();
    }
    get_workflow_state().current_goals_iteration_task = next;  // the owner starts the next run
    std::rethrow_exception(stop);
  };
  wf.current_goals_iteration_task = spawn_task(body(replacement), "iteration");
  settle();
  reset();
  ASSERT_TRUE(wf.current_goals_iteration_task.has_value());
  EXPECT_TRUE(*wf.current_goals_iteration_task == replacement);
  replacement.cancel();
}

// The goal task turns its cancellation into a runtime_error. The reset absorbs that error, still
// cancels the re-index task, and prints nothing but the notice.
TEST_F(AbortProcess, ATaskFailingWhileCancelledDoesNotStopTheReset) {
  get_workflow_state().current_goal_task = failing_on_cancel();
  get_state().tasks.current_reindex_task = sleeper("reindex");
  EXPECT_NO_THROW(reset());
  EXPECT_EQ(ended_, (std::vector<std::string>{"reindex"}));
  EXPECT_EQ(prompts_, 1);
  EXPECT_EQ(printed_.size(), 1u);  // nothing but the notice reaches the user
}

// In chat mode the reset cancels and clears only the chat task. It returns the input to command
// mode and the thinking level to default, but keeps the chat log and leaves the re-index task
// running.
TEST_F(AbortProcess, ChatResetEndsOnlyTheChat) {
  get_workflow_state().input_mode = InputMode::CHAT;
  get_chat_state().thinking_level = ThinkingLevel::MAX;
  get_chat_state().chat_log = Json::array({Json{{"role", "user"}, {"content", "hi"}}});
  get_chat_state().current_chat_task = sleeper("chat");
  get_state().tasks.current_reindex_task = sleeper("reindex");

  reset();
  EXPECT_EQ(ended_, (std::vector<std::string>{"chat"}));
  EXPECT_EQ(get_workflow_state().input_mode, InputMode::COMMAND);
  EXPECT_FALSE(get_chat_state().current_chat_task.has_value());
  EXPECT_EQ(get_chat_state().thinking_level, ThinkingLevel::DEFAULT);
  EXPECT_EQ(get_chat_state().chat_log.size(), 1u);
  EXPECT_EQ(prompts_, 1);
  EXPECT_FALSE(get_state().tasks.current_reindex_task->done());
  get_state().tasks.current_reindex_task->cancel();
}

// A chat task that has already finished is still removed from its field.
TEST_F(AbortProcess, ChatResetWithAFinishedAnswerClearsTheField) {
  get_workflow_state().input_mode = InputMode::CHAT;
  get_chat_state().current_chat_task = finished();
  reset();
  EXPECT_FALSE(get_chat_state().current_chat_task.has_value());
  EXPECT_EQ(prompts_, 1);
}

// The reset with a mounted application: pending waits and the input pane.
class AbortProcessWithApp : public testing::AppFixture {};

// The waiting modes and the picker cancel the pending input future. The waiter then ends
// cancelled, the mode is command again and the input is enabled. In command mode the future stays
// open and is answered by hand, so the waiter ends before the next case starts.
TEST_F(AbortProcessWithApp, CancelsAPendingWaitOnlyInWaitingModes) {
  struct Case {
    InputMode mode;
    bool cancelled;
  };
  const Case kCases[] = {{InputMode::WAITING_FOR_TEXT, true},
                         {InputMode::WAITING_FOR_GOAL, true},
                         {InputMode::PICKER, true},
                         {InputMode::COMMAND, false}};
  ZembleTui& app = start();
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(to_string(c.mode)));
    auto waiter = spawn_task_of(app.wait_for_input());
    run_until([&] { return app.input_future && !app.input_future->done(); });
    get_workflow_state().input_mode = c.mode;
    run_until_complete(abort_process());
    EXPECT_EQ(app.input_future->cancelled(), c.cancelled);
    if (c.cancelled) {
      run_until([&] { return waiter.done(); });
      // The cancellation may show as the task's own cancelled state or as the error it ended with;
      // the test accepts either.
      EXPECT_TRUE(waiter.cancelled() || is_cancelled(waiter.error()));
      EXPECT_EQ(get_workflow_state().input_mode, InputMode::COMMAND);
      EXPECT_FALSE(app.input->disabled());
    } else {
      app.input_future->set_result("done");
      run_until([&] { return waiter.done(); });
    }
  }
}

// Unlike a reset with nothing running, a chat reset also empties unsent text from the input pane.
TEST_F(AbortProcessWithApp, ChatResetCancelsTheWaitAndEmptiesThePane) {
  ZembleTui& app = start();
  get_workflow_state().input_mode = InputMode::CHAT;
  auto waiter = spawn_task_of(app.wait_for_input());
  run_until([&] { return app.input_future.has_value(); });
  app.input->set_text("unsent message");
  run_until_complete(abort_process());
  EXPECT_TRUE(app.input_future->cancelled());
  EXPECT_EQ(app.input->text(), "");
  run_until([&] { return waiter.done(); });
}

// A disabled input with no task behind it is enabled again, and its spinner task is dropped.
TEST_F(AbortProcessWithApp, BusyInputWithNothingRunningGetsThePromptBack) {
  ZembleTui& app = start();
  app.disable_input("Logging you in");
  run_until_complete(abort_process());
  EXPECT_FALSE(app.input->disabled());
  EXPECT_FALSE(app.spinner_task.has_value());
}

}  // namespace
}  // namespace zemble
