/*
 * Checks how checkpoints are opened, filled and guarded on disk. Each lives in
 * .zemble/checkpoints/<id> with a files folder of saved copies, a JSON-lines manifest of
 * {filepath, is_new} entries and an owner_pid marker, while the issue record holds the active
 * checkpoint_id and the line-change count. Files can only be saved into a checkpoint once
 * create_new_checkpoint has set an id. record_file_change adds to the count and opens a new
 * checkpoint of the modified files once the count is at or above env::AUTO_CHECKPOINT_THRESHOLD. A
 * bare logs() call drops earlier lines before a step whose log is checked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include <chrono>
#include <ctime>
#include <regex>
#include <set>
#include <thread>

#include "checkpoint_fixture.hpp"
#include "zemble/checkpoints.hpp"
#include "zemble/checkpoints_store.hpp"
#include "zemble/env.hpp"

namespace zemble::testing {
namespace {

using checkpoints_detail::_read_manifest_entries;

class Checkpoints : public ProjectFixture {
 protected:
  fs::path cp_dir(const std::string& id) { return root_ / ".zemble/checkpoints" / id; }
  // Requires issue()["checkpoint_id"] to hold a string; get<std::string> throws otherwise.
  fs::path active_dir() { return cp_dir(issue()["checkpoint_id"].get<std::string>()); }
  std::string manifest() { return read(active_dir() / "checkpoint_manifest.jsonl"); }
};

TEST_F(Checkpoints, OpeningWithNothingMakesAnEmptyActiveCheckpoint) {
  // A stale count of 7 shows that opening a checkpoint resets it to 0.
  issue()[LINE_CHANGE_COUNT_KEY] = 7;
  const std::string id = create_new_checkpoint();
  // Ids are a date, then hours, minutes, seconds and two-digit hundredths, separated by dots.
  EXPECT_TRUE(std::regex_match(id, std::regex(R"(\d{4}-\d\d-\d\d_\d\d\.\d\d\.\d\d\.\d\d)"))) << id;
  EXPECT_EQ(issue()["checkpoint_id"], id);
  EXPECT_EQ(issue()[LINE_CHANGE_COUNT_KEY], 0);
  EXPECT_TRUE(fs::is_directory(cp_dir(id) / "files"));
  EXPECT_TRUE(fs::is_empty(cp_dir(id) / "files"));
  EXPECT_EQ(fs::file_size(cp_dir(id) / "checkpoint_manifest.jsonl"), 0u);
  // No staging folder named id + ".tmp" is left behind.
  EXPECT_FALSE(fs::exists(cp_dir(id + ".tmp")));
  EXPECT_TRUE(has(logs(), "info Created new checkpoint '" + id + "' at '" + cp_dir(id).string() + "' (copied 0 files)."));
}

TEST_F(Checkpoints, OpeningSavesEachListedPathOnce) {
  write("a.txt", "alpha");
  fs::create_directories(root_ / "adir");
  ::chmod((root_ / "a.txt").c_str(), 0640);
  // The list repeats a.txt, gives it again in "./" form, and names a missing file, an absolute
  // path and a directory; only a.txt is copied, the missing file and the directory are recorded as
  // new, and the absolute path is skipped with a warning.
  const std::string id = create_new_checkpoint({"a.txt", "a.txt", "./a.txt", "missing.txt", "/etc/hosts", "adir"});
  EXPECT_EQ(read(cp_dir(id) / "checkpoint_manifest.jsonl"),
            "{\"filepath\": \"a.txt\", \"is_new\": false}\n"
            "{\"filepath\": \"missing.txt\", \"is_new\": true}\n"
            "{\"filepath\": \"adir\", \"is_new\": true}\n");
  EXPECT_EQ(read(cp_dir(id) / "files/a.txt"), "alpha");
  // The saved copy keeps the 0640 mode set above: owner read and write, group read.
  EXPECT_EQ(fs::status(cp_dir(id) / "files/a.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto lines = logs();
  EXPECT_TRUE(has_prefix(lines, "warning Skipping unsafe checkpoint path '/etc/hosts': absolute paths are not allowed"));
  EXPECT_TRUE(has_prefix(lines, "info Created new checkpoint '" + id + "'"));
  // The creation line is the last one logged, and it counts only a.txt as copied.
  EXPECT_NE(lines.back().find("(copied 1 files)."), std::string::npos);
}

TEST_F(Checkpoints, ConcurrentOpeningsNeverShareAnId) {
  std::vector<std::string> ids(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // A thrown failure is stored as text, so every slot gets a value to compare.
    threads.emplace_back([&, i] {
      try {
        ids[i] = create_new_checkpoint();
      } catch (const std::exception& e) {
        ids[i] = std::string("failed: ") + e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  const std::set<std::string> distinct(ids.begin(), ids.end());
  // The set has six members only if no two threads got the same id.
  EXPECT_EQ(distinct.size(), ids.size());
  for (const auto& id : ids) EXPECT_TRUE(fs::is_directory(cp_dir(id))) << id;
}

TEST_F(Checkpoints, NoFreeIdAfterFiveAttemptsFails) {
  // Occupy every id of the next twenty seconds.
  const fs::path cp_root = root_ / ".zemble/checkpoints";
  fs::create_directories(cp_root);
  const auto now = std::chrono::system_clock::now();
  for (int h = 0; h < 2000; ++h) {
    const auto t = now + std::chrono::milliseconds(10 * h);
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    // cs is the hundredths of a second: for example, 1234 ms since the epoch gives 1234 % 1000 /
    // 10 = 23.
    const auto cs = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000 / 10;
    std::tm local;
    localtime_r(&secs, &local);
    char buf[64];
    // Matches the id format in local time, so each folder takes the id that would be picked in
    // that hundredth.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d_%02d.%02d.%02d.%02lld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<long long>(cs));
    fs::create_directory(cp_root / buf);
  }
  try {
    create_new_checkpoint();
    ADD_FAILURE() << "expected a failure";
  } catch (const std::exception& e) {
    // The failure surfaces as an exception with this message, and checkpoint_id stays unset.
    EXPECT_STREQ(e.what(), "Could not generate a unique checkpoint id");
  }
  EXPECT_FALSE(issue().contains("checkpoint_id"));
}

TEST_F(Checkpoints, SavingKeepsTheFirstStateOfEachPath) {
  write("src/app.txt", "original");
  create_new_checkpoint();
  // Drops the creation line so only the two save lines are checked.
  logs();
  add_file_to_checkpoint("src/app.txt");
  write("src/app.txt", "changed");
  // "./src/app.txt" names the same path, so this save is skipped and the copy stays "original".
  add_file_to_checkpoint("./src/app.txt");
  EXPECT_EQ(read(active_dir() / "files/src/app.txt"), "original");
  EXPECT_EQ(manifest(), "{\"filepath\": \"src/app.txt\", \"is_new\": false}\n");
  const auto lines = logs();
  EXPECT_TRUE(has(lines, "info Created checkpoint copy for 'src/app.txt'."));
  EXPECT_TRUE(has(lines, "info Checkpoint entry for 'src/app.txt' already exists. Skipping."));
}

TEST_F(Checkpoints, SavingWithoutCheckpointOnlyWarns) {
  write("a.txt", "x");
  // With no active checkpoint the save only warns and creates no .zemble folder.
  add_file_to_checkpoint("a.txt");
  EXPECT_TRUE(has(logs(), "warning Cannot create checkpoint for a.txt: 'checkpoint_id' not found in app.issue."));
  EXPECT_FALSE(fs::exists(root_ / ".zemble"));
}

TEST_F(Checkpoints, NewPathIsRecordedOnceSoRevertDeletesIt) {
  create_new_checkpoint();
  // new.txt does not exist yet, so it is recorded as new; the save after it exists adds no second
  // entry, and revert deletes it.
  add_file_to_checkpoint("new.txt");
  write("new.txt", "made by a tool");
  add_file_to_checkpoint("new.txt");
  EXPECT_EQ(manifest(), "{\"filepath\": \"new.txt\", \"is_new\": true}\n");
  EXPECT_TRUE(revert_to_checkpoint());
  EXPECT_FALSE(fs::exists(root_ / "new.txt"));
  EXPECT_TRUE(has(logs(), "info Deleted new file 'new.txt' during reversion."));
}

TEST_F(Checkpoints, DamagedManifestLineCostsOnlyThatLine) {
  write("a.txt", "original a");
  write("b.txt", "original b");
  create_new_checkpoint();
  add_file_to_checkpoint("a.txt");
  write("a.txt", "changed a");
  // A torn line: a.txt's entry cannot be read back, and stray bytes follow it.
  std::ofstream(active_dir() / "checkpoint_manifest.jsonl", std::ios::binary) << "{\"filepath\": \"a.t\xff\n";
  // Clears earlier lines so the manifest error below comes from the saves that follow.
  logs();

  add_file_to_checkpoint("a.txt");  // its saved copy is still the original: kept, entry restored
  add_file_to_checkpoint("b.txt");  // later saves work
  add_file_to_checkpoint("c.txt");
  EXPECT_EQ(read(active_dir() / "files/a.txt"), "original a");
  EXPECT_EQ(read(active_dir() / "files/b.txt"), "original b");
  // The damaged line is dropped when read; the three entries are a.txt re-added with is_new false,
  // then b.txt and c.txt.
  const auto entries = _read_manifest_entries(active_dir() / "checkpoint_manifest.jsonl");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0]["filepath"], "a.txt");
  EXPECT_EQ(entries[0]["is_new"], false);
  EXPECT_EQ(entries[2]["filepath"], "c.txt");
  const auto lines = logs();
  // The bad line is reported as invalid JSON, not as a failed save.
  EXPECT_FALSE(has_prefix(lines, "error Error creating checkpoint"));
  EXPECT_TRUE(has_prefix(lines, "error Invalid JSON in checkpoint manifest '"));

  write("b.txt", "changed b");
  write("c.txt", "new c");
  revert_to_checkpoint();  // reports the damaged line as a partial revert, but restores the rest
  EXPECT_EQ(read("a.txt"), "original a");
  EXPECT_EQ(read("b.txt"), "original b");
  // c.txt did not exist when saved, so revert deletes it.
  EXPECT_FALSE(fs::exists(root_ / "c.txt"));

  // A manifest that cannot be read at all never lets a saved original be overwritten either.
  fs::remove(active_dir() / "checkpoint_manifest.jsonl");
  // A directory at the manifest path makes it unreadable.
  fs::create_directory(active_dir() / "checkpoint_manifest.jsonl");
  write("a.txt", "changed again");
  add_file_to_checkpoint("a.txt");
  // The existing saved copy is kept over the current text.
  EXPECT_EQ(read(active_dir() / "files/a.txt"), "original a");
}

TEST_F(Checkpoints, NamesThatAreNotUtf8AreSavedOnceAndReverted) {
  // Names with bytes that are not valid UTF-8 still work: the second save of each adds no entry,
  // the new file is deleted and the old one restored.
  const std::string fresh = "new\xfe.txt", old = "old\xff.txt";
  write(old, "before");
  create_new_checkpoint({fresh, old});
  write(fresh, "made by a tool");
  write(old, "after");
  add_file_to_checkpoint(fresh);
  add_file_to_checkpoint(old);
  EXPECT_EQ(_read_manifest_entries(active_dir() / "checkpoint_manifest.jsonl").size(), 2u);
  EXPECT_TRUE(revert_to_checkpoint());
  EXPECT_FALSE(fs::exists(root_ / fresh));
  EXPECT_EQ(read(old), "before");
}

TEST_F(Checkpoints, OpeningMarksTheCheckpointWithThisProcess) {
  const std::string id = create_new_checkpoint();
  // The marker holds the opening process's pid followed by a newline.
  EXPECT_EQ(read(cp_dir(id) / "owner_pid"), std::to_string(::getpid()) + "\n");
}

// A child process opens a checkpoint and ends normally (the marker goes) or is killed (it stays).
TEST_F(Checkpoints, OnlyANormalExitReleasesTheMarker) {
  // std::exit runs exit handlers and static destructors, while SIGKILL ends the child with none of
  // them.
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed);
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    // After fork the child's checkpoint state is its own, so the id is sent back through the pipe.
    const pid_t child = ::fork();
    if (child == 0) {
      const std::string id = create_new_checkpoint();
      (void)!::write(pipefd[1], id.data(), id.size());
      ::close(pipefd[1]);
      if (killed) ::raise(SIGKILL);
      std::exit(0);
    }
    ::close(pipefd[1]);
    char buf[64];
    const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    ::close(pipefd[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_GT(n, 0);
    const std::string id(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(fs::exists(cp_dir(id) / "owner_pid"), killed);
  }
}

// With the checkpoint folder deleted, a save recreates it and starts a new manifest.
TEST_F(Checkpoints, VanishedCheckpointDirectoryIsMadeAgain) {
  write("a.txt", "x");
  create_new_checkpoint();
  fs::remove_all(active_dir());
  add_file_to_checkpoint("a.txt");
  EXPECT_EQ(manifest(), "{\"filepath\": \"a.txt\", \"is_new\": false}\n");
}

TEST_F(Checkpoints, ProtectedFoldersAreNeverRecorded) {
  create_new_checkpoint();
  const std::string before = manifest();
  // Paths into the checkpoint's own folder or into .git leave the manifest unchanged.
  add_file_to_checkpoint(".zemble/checkpoints/" + issue()["checkpoint_id"].get<std::string>() + "/checkpoint_manifest.jsonl");
  add_file_to_checkpoint(".git/config");
  EXPECT_EQ(manifest(), before);
}

TEST_F(Checkpoints, HiddenFolderLinkedOutsideIsRefused) {
  const fs::path outside = root_.parent_path() / "elsewhere";
  fs::create_directories(outside);
  // env::ZEMBLE_DIR becomes a link to a folder beside the project.
  fs::create_directory_symlink(outside, root_ / env::ZEMBLE_DIR);
  write("a.txt", "x");
  // The id is set directly, with no checkpoint folder made first; the save refuses the linked path
  // and nothing lands outside.
  issue()["checkpoint_id"] = "2026-01-01_00.00.00.00";
  add_file_to_checkpoint("a.txt");
  EXPECT_TRUE(has_prefix(logs(), "warning Skipping unsafe checkpoint path '"));
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(Checkpoints, RecordingCountsOnlyWithActiveCheckpoint) {
  // Without a checkpoint the path is still listed in modified_files, but no count key is written.
  record_file_change("a.txt", "", "1\n2\n3\n");
  EXPECT_EQ(issue()["modified_files"], Json::array({"a.txt"}));
  EXPECT_FALSE(issue().contains(LINE_CHANGE_COUNT_KEY));

  create_new_checkpoint();
  record_file_change("a.txt", "", "1\n2\n3\n");
  record_file_change("./b.txt", "x\n", "x\n");
  // Three new lines count 3 and b.txt's unchanged text adds 0; a.txt is listed once, and "./b.txt"
  // is kept in the form passed.
  EXPECT_EQ(issue()[LINE_CHANGE_COUNT_KEY], 3);
  EXPECT_EQ(modified_files(), (std::vector<std::string>{"a.txt", "./b.txt"}));
}

TEST_F(Checkpoints, ThresholdTakesAnAutomaticCheckpointOfModifiedFiles) {
  write("a.txt", "v1\n");
  const std::string first = create_new_checkpoint();
  add_file_to_checkpoint("a.txt");
  write("a.txt", "v2\n");
  // The count starts at threshold - 3; replacing one line costs 2, one removed and one added,
  // leaving threshold - 1 and no new checkpoint; the next 2 bring it to threshold + 1, which opens
  // one.
  issue()[LINE_CHANGE_COUNT_KEY] = env::AUTO_CHECKPOINT_THRESHOLD - 3;
  record_file_change("a.txt", "v1\n", "v2\n");  // +2: one short
  EXPECT_EQ(issue()["checkpoint_id"], first);
  write("a.txt", "v3\n");
  record_file_change("a.txt", "v2\n", "v3\n");  // reaches the threshold exactly
  const std::string second = issue()["checkpoint_id"];
  EXPECT_NE(second, first);
  EXPECT_EQ(issue()[LINE_CHANGE_COUNT_KEY], 0);
  // The automatic checkpoint saves modified files as they are at that moment, so its copy holds
  // v3.
  EXPECT_EQ(read(cp_dir(second) / "files/a.txt"), "v3\n");

  write("a.txt", "v4\n");
  EXPECT_TRUE(revert_to_checkpoint());
  EXPECT_EQ(read("a.txt"), "v3\n");  // the automatic checkpoint's state, not the first one's
}

TEST_F(Checkpoints, FailedAutomaticCheckpointRetriesOnNextCountedChange) {
  create_new_checkpoint();
  const std::string id = issue()["checkpoint_id"];
  // The checkpoints root becomes a file: opening fails.
  fs::remove_all(root_ / ".zemble/checkpoints");
  // A file named checkpoints blocks creating the checkpoints folder.
  write(".zemble/checkpoints", "blocker");
  issue()[LINE_CHANGE_COUNT_KEY] = env::AUTO_CHECKPOINT_THRESHOLD;
  record_file_change("a.txt", "a\n", "b\n");
  EXPECT_EQ(issue()["checkpoint_id"], id);
  // The failed attempt keeps the old id and does not reset the count: threshold + 2.
  EXPECT_EQ(issue()[LINE_CHANGE_COUNT_KEY], env::AUTO_CHECKPOINT_THRESHOLD + 2);
  EXPECT_TRUE(has_prefix(logs(), "error Unable to create automatic code checkpoint"));
  // An unchanged line adds 0, so no new attempt is made and nothing is logged.
  record_file_change("a.txt", "b\n", "b\n");
  EXPECT_TRUE(logs().empty());
  fs::remove(root_ / ".zemble/checkpoints");
  // With the blocker gone, the next counted change retries and opens a new checkpoint.
  record_file_change("a.txt", "b\n", "c\n");
  EXPECT_NE(issue()["checkpoint_id"], id);
}

}  // namespace
}  // namespace zemble::testing
