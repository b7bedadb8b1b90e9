// The index refresh run and the /reindex and /init commands: outcome lines, the recorded tasks, a
// second command while one runs, failures and the reset key.
#include <gtest/gtest.h>

#include "init_fixture.hpp"
#include "zemble/command_handlers/on_init_command.hpp"
#include "zemble/command_handlers/on_reindex_command.hpp"
#include "zemble/env.hpp"
#include "zemble/refresh_codebase_summaries.hpp"
#include "zemble/task_control.hpp"

namespace zemble::testing {
namespace {

using Paths = std::vector<std::string>;

// Also attaches the shared sink to the refresh run's own logger, so its progress lines appear in
// logs() and logged().
class IndexCommands : public InitProject {
 protected:
  // Info level is set so the progress lines reach the sink.
  void SetUp() override {
    InitProject::SetUp();
    auto log = logger::get_logger("refresh_codebase_summaries");
    log->sinks().push_back(sink_);
    log->set_level(spdlog::level::info);
  }
  // The sink is detached before the base tear-down so the shared logger does not keep this test's
  // sink.
  void TearDown() override {
    std::erase(logger::get_logger("refresh_codebase_summaries")->sinks(), sink_);
    InitProject::TearDown();
  }
  // The number of file-summary requests (group or single file) the stand-in answered.
  std::size_t summary_requests() const {
    // Counts recorded requests whose payload text contains 'from a codebase', which marks a
    // file-summary request.
    std::size_t n = 0;
    for (const auto& r : requests())
      if (r.at("payload").dump().find("from a codebase") != std::string::npos) ++n;
    return n;
  }
  // Lines of the run's own log (the three progress lines).
  Paths run_lines() const {
    Paths out;
    for (const auto& l : logs())
      if (l.find("-level summaries") != std::string::npos) out.push_back(l);
    return out;
  }
  // Each command runs as its own spawned task, so a test can start two before either has run.
  static Task reindex() { return spawn_task(command_handlers::on_reindex_command(), "reindex command"); }
  static Task init() { return spawn_task(command_handlers::on_init_command(), "init command"); }
  // Drives the loop until the task finishes, then reports the described error if the task ended
  // with one.
  void wait(const Task& t) {
    run_until([&] { return t.done(); });
    EXPECT_FALSE(t.error()) << describe(t.error());
  }
};

// One new file gives the three progress lines, with 1 file processed and 0 deleted.
TEST_F(IndexCommands, RefreshLogsItsStagesAndHandsTheChangesOn) {
  write("src/a.py", "x = 1\n");
  get_project_state().set_project_files({"src/a.py"});
  run_until_complete(refresh_codebase_summaries());
  EXPECT_EQ(run_lines(), (Paths{"info Starting file-level summaries.",
                                "info Completed file-level summaries: 1 files processed, 0 files deleted.",
                                "info Completed folder-level summaries."}));
  // The folder stage was told about src/a.py.
  DB db((root_ / env::SUMMARIES_DB).string());
  EXPECT_EQ(db.query("SELECT rel_path FROM folder_summaries").size(), 1u);
}

// A plain file named .zemble makes the file stage throw ZembleError, so only the starting line is
// logged and the folder stage never runs.
TEST_F(IndexCommands, AFailingFileStageSkipsTheFolderStage) {
  write(".zemble", "not a folder\n");
  get_project_state().set_project_files({".zemble"});
  EXPECT_THROW(run_until_complete(refresh_codebase_summaries()), ZembleError);
  EXPECT_EQ(run_lines(), Paths{"info Starting file-level summaries."});
}

// The stored list names gone.py, which is not on disk; reindex replaces the list with the files
// found, summarises a.py once, prints the green line, clears the running-task slot and counts one
// prompt.
TEST_F(IndexCommands, ReindexRebuildsTheFileListAndReportsUpToDate) {
  write("a.py", "x = 1\n");
  get_project_state().set_project_files({"gone.py"});
  wait(reindex());
  EXPECT_EQ(*get_project_state().project_files(), Paths{"a.py"});
  EXPECT_EQ(summary_requests(), 1u);
  EXPECT_EQ(out_.back(), "green|\nCodebase index is up-to-date.");
  EXPECT_FALSE(get_state().tasks.current_reindex_task);
  EXPECT_EQ(prompts_, 1);

  // Nothing changed: no request, the same answer.
  out_.clear();
  wait(reindex());
  EXPECT_EQ(summary_requests(), 1u);
  EXPECT_EQ(out_.back(), "green|\nCodebase index is up-to-date.");
}

TEST_F(IndexCommands, ASecondReindexIsRefusedEvenDuringTheFileWalk) {
  write("a.py", "x = 1\n");
  // Both start before either runs: the first is still walking the tree when the second looks.
  const Task first = reindex();
  const Task second = reindex();
  // The second command finishes first with only the yellow refusal and no prompt, while the first
  // one's spinner message is still shown; the first then completes with one summary request.
  wait(second);
  EXPECT_EQ(out_, Paths{"yellow|\nCodebase index update already in progress."});
  EXPECT_EQ(prompts_, 0);
  EXPECT_EQ(app_->spinner_message, "Updating codebase index");
  wait(first);
  EXPECT_EQ(out_.back(), "green|\nCodebase index is up-to-date.");
  EXPECT_EQ(summary_requests(), 1u);
  EXPECT_EQ(prompts_, 1);
}

// The red line omits the error, which only reaches the log; the task slot is still cleared and one
// prompt is counted.
TEST_F(IndexCommands, AFailingReindexPrintsRedWithoutTheErrorText) {
  write(".zemble", "not a folder\n");
  wait(reindex());
  EXPECT_EQ(out_.back(), "red|\nAn error occurred while updating the codebase index.");
  EXPECT_TRUE(logged("error Error during /reindex command: "));
  EXPECT_FALSE(get_state().tasks.current_reindex_task);
  EXPECT_EQ(prompts_, 1);
}

TEST_F(IndexCommands, TheResetStopsAReindexQuietly) {
  // Debug level lets the cancellation line reach the sink.
  logger::get_logger("root")->set_level(spdlog::level::debug);
  // A reply delayed by 60000 ms keeps the summary request pending, so the abort lands while the
  // reindex runs.
  scenario(Json::array({{{"contains", "I require summaries"}, {"reply", {{"text", "late"}, {"delay_ms", 60000}}}}}));
  write("a.py", "x = 1\n");
  const Task command = reindex();
  // Waiting for both the recorded task and a sent request makes sure the abort hits a reindex in
  // progress.
  run_until([] { return get_state().tasks.current_reindex_task.has_value(); });
  run_until([this] { return !requests().empty(); });
  run_until_complete(abort_process());
  wait(command);
  EXPECT_FALSE(printed_line("green|\nCodebase index is up-to-date."));
  EXPECT_FALSE(printed_line("red|\nAn error occurred while updating the codebase index."));
  EXPECT_TRUE(logged("debug on_reindex_command was cancelled."));
  EXPECT_FALSE(get_state().tasks.current_reindex_task);
}

// A second init started while the first waits for input cancels the first one's recorded setup
// task and logs a warning.
TEST_F(IndexCommands, ASecondInitReplacesTheFirstAndStaysWithinTheResetsReach) {
  write("a.py", "x = 1\n");
  const Task first = init();
  // The first init is waiting for an answer once input_future exists and is not yet done.
  run_until([this] { return app_->input_future && !app_->input_future->done(); });
  const Task first_setup = *get_state().tasks.current_init_task;

  const Task second = init();
  wait(first);
  EXPECT_TRUE(first_setup.cancelled());
  EXPECT_TRUE(logged("warning on_init_command called while a previous init task was active. Cancelling old task."));
  // The first command's clean-up left the second initialisation recorded.
  ASSERT_TRUE(get_state().tasks.current_init_task);
  const Task second_setup = *get_state().tasks.current_init_task;
  EXPECT_FALSE(second_setup == first_setup);

  // The abort also cancels the second setup, clears the slot and prints no red error line.
  run_until([this] { return app_->input_future && !app_->input_future->done(); });
  run_until_complete(abort_process());
  wait(second);
  EXPECT_TRUE(second_setup.cancelled());
  EXPECT_FALSE(get_state().tasks.current_init_task);
  EXPECT_FALSE(printed_line("red|\nError initialising codebase."));
}

TEST_F(IndexCommands, InitRunsTheInitialisationToItsEnd) {
  // With no_index set, answering 'y' lets initialisation end with the green success line and the
  // slot cleared.
  get_state().cli_options["no_index"] = true;
  write("a.py", "x = 1\n");
  const Task command = init();
  answer("y");
  wait(command);
  EXPECT_EQ(out_.back(), "green|\nCodebase initialised successfully!");
  EXPECT_FALSE(get_state().tasks.current_init_task);
  EXPECT_EQ(prompts_, 2);  // the initialisation's own, then the command's
}

}  // namespace
}  // namespace zemble::testing
