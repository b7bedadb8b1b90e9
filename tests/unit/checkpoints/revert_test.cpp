/*
 * Checks revert_to_checkpoint and cleanup_checkpoints_on_startup against checkpoint folders built
 * through the shared project fixture. Revert copies saved files back with their mode and times and
 * deletes new files. It resets the line-change count on success and leaves the checkpoint in place
 * for later reverts. It returns false when there is no checkpoint id, no checkpoint folder, or a
 * file cannot be restored. Cleanup removes folders left by earlier runs but keeps this process's
 * checkpoint, those of still-running processes, and interrupted ones holding the only saved copy
 * of a file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "checkpoint_fixture.hpp"
#include "zemble/checkpoints.hpp"
#include "zemble/support/task.hpp"

namespace zemble::testing {
namespace {

class Revert : public ProjectFixture {
 protected:
  // Requires a string checkpoint_id in the issue.
  fs::path active_dir() { return root_ / ".zemble/checkpoints" / issue()["checkpoint_id"].get<std::string>(); }
};

TEST_F(Revert, WithoutCheckpointNothingChanges) {
  issue()[LINE_CHANGE_COUNT_KEY] = 5;
  EXPECT_FALSE(revert_to_checkpoint());
  EXPECT_EQ(logs(), std::vector<std::string>{"warning Cannot revert to checkpoint: 'checkpoint_id' not found in app.issue."});
  // The failed revert leaves the count at 5.
  EXPECT_EQ(issue()[LINE_CHANGE_COUNT_KEY], 5);
}

TEST_F(Revert, MissingCheckpointDirectoryNothingChanges) {
  create_new_checkpoint();
  const fs::path dir = active_dir();
  fs::remove_all(dir);
  issue()[LINE_CHANGE_COUNT_KEY] = 5;
  // Drops the creation line so only the revert's info line is compared.
  logs();
  EXPECT_FALSE(revert_to_checkpoint());
  EXPECT_EQ(logs(), std::vector<std::string>{"info No checkpoint directory found for checkpoint_id '" +
                                             issue()["checkpoint_id"].get<std::string>() + "' at '" + dir.string() +
                                             "'. No reversion performed."});
  EXPECT_EQ(issue()[LINE_CHANGE_COUNT_KEY], 5);
}

TEST_F(Revert, RestoresContentsModeAndTimesAndDeletesNewFiles) {
  write("src/keep.txt", "before");
  ::chmod((root_ / "src/keep.txt").c_str(), 0600);
  // Both times are set to 1000000000 seconds so the restored modification time can be checked.
  const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, (root_ / "src/keep.txt").c_str(), old_times, 0);
  write("other.txt", "untouched by tools");
  create_new_checkpoint();
  add_file_to_checkpoint("src/keep.txt");
  // made.txt, gone.txt and became_dir do not exist yet, so they are recorded as new.
  add_file_to_checkpoint("made.txt");
  add_file_to_checkpoint("gone.txt");
  add_file_to_checkpoint("became_dir");

  fs::remove_all(root_ / "src");  // parents are re-created
  write("made.txt", "new");
  // A directory now stands where a new file was recorded; revert leaves it in place.
  fs::create_directories(root_ / "became_dir");
  // other.txt was never saved to the checkpoint, so revert keeps the shell's change.
  write("other.txt", "changed by a shell command");
  issue()[LINE_CHANGE_COUNT_KEY] = 9;

  // The second round shows that the checkpoint survives a revert and can be used again.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(revert_to_checkpoint());
    EXPECT_EQ(read("src/keep.txt"), "before");
    struct stat st;
    ASSERT_EQ(::stat((root_ / "src/keep.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_FALSE(fs::exists(root_ / "made.txt"));
    EXPECT_TRUE(fs::is_directory(root_ / "became_dir"));
    EXPECT_EQ(read("other.txt"), "changed by a shell command");
    EXPECT_EQ(issue()[LINE_CHANGE_COUNT_KEY], 0);
    EXPECT_TRUE(fs::is_directory(active_dir()));
    // Changes keep.txt so the next round has something to restore.
    write("src/keep.txt", "again");
  }
  const auto lines = logs();
  EXPECT_TRUE(has(lines, "info Restored 'src/keep.txt' from checkpoint."));
  EXPECT_TRUE(has(lines, "info Successfully reverted codebase to checkpoint for checkpoint_id '" +
                             issue()["checkpoint_id"].get<std::string>() + "'."));
}

TEST_F(Revert, ManifestEntriesThatAreNotExactlyNewDeleteNothing) {
  create_new_checkpoint();
  write("one.txt", "1");
  write("text.txt", "t");
  // Only is_new exactly true deletes: the number 1 and the string "true" do not, and a non-string
  // path or one leading out with ../ is ignored without failing the revert.
  std::ofstream(active_dir() / "checkpoint_manifest.jsonl")
      << "{\"filepath\": \"one.txt\", \"is_new\": 1}\n{\"filepath\": \"text.txt\", \"is_new\": \"true\"}\n"
      << "{\"filepath\": 5, \"is_new\": true}\n{\"filepath\": \"../escape.txt\", \"is_new\": true}\n";
  EXPECT_TRUE(revert_to_checkpoint());
  EXPECT_TRUE(fs::exists(root_ / "one.txt"));
  EXPECT_TRUE(fs::exists(root_ / "text.txt"));
}

TEST_F(Revert, MissingManifestOrFilesDirectoryStillReverts) {
  write("a.txt", "old");
  create_new_checkpoint({"a.txt"});
  // Without the manifest, saved copies under files are still restored.
  fs::remove(active_dir() / "checkpoint_manifest.jsonl");
  write("a.txt", "new");
  EXPECT_TRUE(revert_to_checkpoint());
  EXPECT_EQ(read("a.txt"), "old");

  create_new_checkpoint();
  add_file_to_checkpoint("n.txt");
  write("n.txt", "x");
  // Without files, the manifest still drives deleting new files, and the count resets.
  fs::remove_all(active_dir() / "files");
  issue()[LINE_CHANGE_COUNT_KEY] = 4;
  EXPECT_TRUE(revert_to_checkpoint());
  EXPECT_FALSE(fs::exists(root_ / "n.txt"));
  EXPECT_EQ(issue()[LINE_CHANGE_COUNT_KEY], 0);
}

TEST_F(Revert, SavedCopyLinkingOutsideIsSkipped) {
  write("a.txt", "old");
  write("b.txt", "old b");
  create_new_checkpoint({"a.txt", "b.txt"});
  const fs::path secret = root_.parent_path() / "secret.txt";
  std::ofstream(secret) << "secret";
  fs::remove(active_dir() / "files/b.txt");
  // The saved copy of b.txt becomes a link to a file outside the project: that copy is skipped
  // with a warning, a.txt is still restored, and revert returns true.
  fs::create_symlink(secret, active_dir() / "files/b.txt");
  write("a.txt", "new");
  write("b.txt", "new b");
  logs();
  EXPECT_TRUE(revert_to_checkpoint());
  EXPECT_EQ(read("a.txt"), "old");
  EXPECT_EQ(read("b.txt"), "new b");
  EXPECT_TRUE(has_prefix(logs(), "warning Skipping unsafe checkpoint source '" + (active_dir() / "files/b.txt").string() + "': "));
}

TEST_F(Revert, FailureForSomeFilesIsReportedNotSuccess) {
  write("a.txt", "old");
  write("b.txt", "old b");
  create_new_checkpoint({"a.txt", "b.txt"});
  fs::remove(root_ / "a.txt");
  // A folder at a.txt's path makes its restore fail: revert returns false, still restores b.txt,
  // keeps the count at 3 and logs no success line.
  write("a.txt/inside", "a folder now stands where the file was");
  write("b.txt", "new b");
  issue()[LINE_CHANGE_COUNT_KEY] = 3;
  logs();
  EXPECT_FALSE(revert_to_checkpoint());
  EXPECT_EQ(read("b.txt"), "old b");  // the rest is still restored
  EXPECT_EQ(issue()[LINE_CHANGE_COUNT_KEY], 3);
  const auto lines = logs();
  EXPECT_TRUE(has_prefix(lines, "error Unable to restore 'a.txt': "));
  EXPECT_FALSE(has_prefix(lines, "info Successfully reverted"));
}

TEST_F(Revert, RunsOffTheLoopThread) {
  write("a.txt", "old");
  create_new_checkpoint({"a.txt"});
  write("a.txt", "new");
  // The worker variant is awaited on the loop and gives the same result.
  const bool ok = run_until_complete(revert_to_checkpoint_in_worker());
  EXPECT_TRUE(ok);
  EXPECT_EQ(read("a.txt"), "old");
}

TEST_F(Revert, CleanupRemovesEarlierCheckpointsButNotThisRuns) {
  // With no checkpoints folder, cleanup still completes and logs.
  cleanup_checkpoints_on_startup();
  EXPECT_TRUE(has(logs(), "info Completed checkpoints cleanup"));

  const fs::path old_cp = root_ / ".zemble/checkpoints/2020-01-01_00.00.00.00";
  fs::create_directories(old_cp / "files/deep");
  write(".zemble/checkpoints/2020-01-01_00.00.00.00/files/deep/x", "x");
  fs::create_directories(root_ / ".zemble/checkpoints/2020-01-01_00.00.00.01.tmp");
  // An earlier run's folders, active or staging (.tmp), are removed along with the emptied
  // checkpoints root; .zemble itself stays.
  cleanup_checkpoints_on_startup();
  EXPECT_FALSE(fs::exists(root_ / ".zemble/checkpoints"));
  EXPECT_TRUE(fs::exists(root_ / ".zemble"));

  const std::string id = create_new_checkpoint();
  // Once this process has opened a checkpoint, cleanup removes the old folder but keeps this one.
  fs::create_directories(old_cp);
  cleanup_checkpoints_on_startup();
  EXPECT_FALSE(fs::exists(old_cp));
  EXPECT_TRUE(fs::is_directory(root_ / ".zemble/checkpoints" / id));
}

TEST_F(Revert, CleanupKeepsWhatOnlyAnInterruptedOrRunningCheckpointHolds) {
  // A child that exits at once and is reaped gives the pid of a process that has ended.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const fs::path cps = root_ / ".zemble/checkpoints";
  // name, owner (0: none), saved copy of a.txt
  struct Case {
    const char* name;
    pid_t owner;
    const char* saved;
    bool kept;
  } const kCases[] = {
      {"2020-01-01_00.00.00.01", dead, "original", true},        // interrupted; a.txt changed since
      {"2020-01-01_00.00.00.02", dead, "current", false},        // interrupted; nothing only here
      {"2020-01-01_00.00.00.03", 0, "original", false},          // released by a normal exit
      {"2020-01-01_00.00.00.04", ::getppid(), "original", true},  // another run still going
      {"2020-01-01_00.00.00.05.tmp", dead, "original", false},   // never became active
  };
  write("a.txt", "current");
  for (const auto& c : kCases) {
    write(".zemble/checkpoints/" + std::string(c.name) + "/files/a.txt", c.saved);
    write(".zemble/checkpoints/" + std::string(c.name) + "/checkpoint_manifest.jsonl",
          "{\"filepath\": \"a.txt\", \"is_new\": false}\n");
    // An owner of 0 writes no marker file.
    if (c.owner) write(".zemble/checkpoints/" + std::string(c.name) + "/owner_pid", std::to_string(c.owner) + "\n");
  }
  // A temporary file named with the ended process's pid is removed as well.
  write(".zemble/.last_goal.zemble-tmp-" + std::to_string(dead) + "-abcdef", "stale");
  logs();
  cleanup_checkpoints_on_startup();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(cps / c.name), c.kept);
  }
  EXPECT_FALSE(fs::exists(root_ / (".zemble/.last_goal.zemble-tmp-" + std::to_string(dead) + "-abcdef")));
  const auto lines = logs();
  // The kept interrupted checkpoint is reported with a warning naming the file only it holds.
  EXPECT_TRUE(has_prefix(lines, "warning Keeping checkpoint '" + (cps / kCases[0].name).string() +
                                    "' of an interrupted run: it holds the only copy of 'a.txt'"));
  EXPECT_TRUE(has(lines, "info Completed checkpoints cleanup"));
}

TEST_F(Revert, CleanupLeavesALinkedRootAndItsTargetAlone) {
  const fs::path outside = root_.parent_path() / "outside";
  fs::create_directories(outside / "keep");
  fs::create_directories(root_ / ".zemble");
  // The checkpoints root is a link to a folder outside; cleanup leaves both the link and its
  // target.
  fs::create_directory_symlink(outside, root_ / ".zemble/checkpoints");
  cleanup_checkpoints_on_startup();
  EXPECT_TRUE(fs::is_symlink(root_ / ".zemble/checkpoints"));
  EXPECT_TRUE(fs::exists(outside / "keep"));
}

}  // namespace
}  // namespace zemble::testing
