/*
 * Tests the atomic file writer and its helpers. Each test gets a fresh folder made by mkdtemp
 * under the system temporary folder, and that folder is removed afterwards. Results are checked
 * through file contents, permission bits and the folder's entry count. The cases cover replacing
 * content, keeping or setting modes, sweeping temporary files left by writers that have ended,
 * writing through symbolic links, saving the user settings, errors that name the path, exclusive
 * creation and reading.
 */
#include "zemble/support/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "zemble/config/config_store.hpp"

namespace zemble {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a mutable string
    // whose data() is passed. A null return means no folder was made, and ASSERT ends the test
    // before dir_ is ever set.
    std::string tmpl = (fs::temp_directory_path() / "zemble-atomic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  // remove_all deletes the folder along with anything a failing test left in it, so no run sees
  // files from an earlier one.
  void TearDown() override { fs::remove_all(dir_); }
  // directory_iterator lists direct children only, without recursing and without "." or "..". A
  // temporary file left beside the target therefore raises this count by one.
  std::size_t entries() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // The 0777 mask keeps only the permission bits and drops the file type and the setuid, setgid
  // and sticky bits. If stat fails, the EXPECT records it and the zeroed struct gives 0.
  return st.st_mode & 0777;
}

TEST_F(AtomicFile, ReplacesContentAndLeavesNoTemporaryFile) {
  const fs::path p = dir_ / "settings.json";
  write_file_atomic(p, "first");
  write_file_atomic(p, "second, longer");
  EXPECT_EQ(read_file(p), "second, longer");
  // A count of one means each write's temporary file was renamed over the target and none was left
  // beside it.
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFile, ModeIsAppliedAndOtherwiseKept) {
  const fs::path p = dir_ / "secret";
  write_file_atomic(p, "token", 0600);
  EXPECT_EQ(mode_of(p), 0600u);
  // A later write without a mode keeps the file's permissions.
  write_file_atomic(p, "token2");
  EXPECT_EQ(mode_of(p), 0600u);
}

// The pid of a process that has ended (and been reaped).
pid_t dead_pid() {
  // The child calls _exit at once, skipping exit handlers and stream flushing. The parent reaps it
  // with waitpid, so the returned pid names no live process unless the system reuses it.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// Temporary names have the form ".<target>.zemble-tmp-<pid>-<suffix>". A write removes such names
// in its folder whose pid has ended, even when they belong to another target. It keeps those of a
// running pid and leaves names of any other shape alone.
TEST_F(AtomicFile, StaleTemporaryFilesOfEndedWritersAreRemoved) {
  const std::string dead = std::to_string(dead_pid());
  // The parent of the test process stands in for a live writer because it is certain to be running
  // for the whole test.
  const std::string live = std::to_string(::getppid());
  const auto touch = [&](const std::string& name) { std::ofstream(dir_ / name) << "token"; };
  touch(".settings.json.zemble-tmp-" + dead + "-a1b2c3");  // a killed writer's
  touch(".other.zemble-tmp-" + dead + "-zzzzzz");          // another file's, same folder
  touch(".settings.json.zemble-tmp-" + live + "-d4e5f6");  // a running writer's
  touch(".settings.json.tmpQWERTY");                        // not ours
  write_file_atomic(dir_ / "settings.json", "{}");
  EXPECT_FALSE(fs::exists(dir_ / (".settings.json.zemble-tmp-" + dead + "-a1b2c3")));
  EXPECT_FALSE(fs::exists(dir_ / (".other.zemble-tmp-" + dead + "-zzzzzz")));
  EXPECT_TRUE(fs::exists(dir_ / (".settings.json.zemble-tmp-" + live + "-d4e5f6")));
  EXPECT_TRUE(fs::exists(dir_ / ".settings.json.tmpQWERTY"));

  // The start-up sweep does the same without a write.
  touch(".x.zemble-tmp-" + dead + "-000000");
  remove_stale_temp_files(dir_);
  EXPECT_FALSE(fs::exists(dir_ / (".x.zemble-tmp-" + dead + "-000000")));
  // Three entries remain: settings.json, the live writer's temporary file and the foreign
  // .tmpQWERTY file.
  EXPECT_EQ(entries(), 3u);
  remove_stale_temp_files(dir_ / "missing");  // nothing to do, no error
}

TEST_F(AtomicFile, WritingThroughALinkKeepsTheLink) {
  fs::create_directories(dir_ / "dotfiles");
  const fs::path target = dir_ / "dotfiles" / "settings.json";
  std::ofstream(target) << "old";
  // The relative target is resolved against the link's own folder, so the chain is .settings.json
  // to middle to dotfiles/settings.json.
  fs::create_symlink("dotfiles/settings.json", dir_ / "middle");  // relative, and a chain of two
  fs::create_symlink(dir_ / "middle", dir_ / ".settings.json");
  write_file_atomic(dir_ / ".settings.json", "new", 0600, AtLink::write_target);
  EXPECT_TRUE(fs::is_symlink(dir_ / ".settings.json"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "middle"));
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  // A single entry in dotfiles shows that no temporary file was left beside the resolved target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "dotfiles"), fs::directory_iterator()), 1);

  // A dangling link gets its target made; the default still replaces a link.
  fs::create_symlink("dotfiles/later.json", dir_ / "dangling");
  write_file_atomic(dir_ / "dangling", "made", std::nullopt, AtLink::write_target);
  EXPECT_EQ(read_file(dir_ / "dotfiles" / "later.json"), "made");
  // Without AtLink::write_target, the link itself is replaced by a regular file, so the old target
  // keeps "new".
  write_file_atomic(dir_ / "middle", "plain");
  EXPECT_FALSE(fs::is_symlink(dir_ / "middle"));
  EXPECT_EQ(read_file(target), "new");
}

TEST_F(AtomicFile, UserSettingsSavedThroughTheirLink) {
  const char* old_home = std::getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  ::setenv("HOME", dir_.c_str(), 1);
  const fs::path settings = config::user_settings_path();
  fs::create_directories(dir_ / "dotfiles");
  fs::create_symlink(dir_ / "dotfiles" / "zemble.json", settings);
  config::save_user_settings(config::Json{{"login", {{"token", "t"}}}});
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1); else ::unsetenv("HOME");
  EXPECT_TRUE(fs::is_symlink(settings));
  // Searching for the key with a space after the colon checks the saved text without fixing its
  // whole layout.
  EXPECT_NE(read_file(dir_ / "dotfiles" / "zemble.json").find("\"token\": \"t\""), std::string::npos);
  // The test sets no mode itself, so the owner-only 0600 on the resolved target comes from the
  // settings save.
  EXPECT_EQ(mode_of(dir_ / "dotfiles" / "zemble.json"), 0600u);
}

TEST_F(AtomicFile, MissingFolderThrowsWithPath) {
  const fs::path p = dir_ / "no" / "such" / "file";
  try {
    write_file_atomic(p, "x");
    FAIL() << "expected an error";
  } catch (const std::system_error& e) {
    // The error message must contain the full requested path.
    EXPECT_NE(std::string(e.what()).find(p.string()), std::string::npos);
  }
  // Zero entries shows that the failed write left no temporary file in the scratch root either.
  EXPECT_EQ(entries(), 0u);
}

TEST_F(AtomicFile, ExclusiveCreateNeverOverwrites) {
  const fs::path p = dir_ / "seed";
  // The function returns true only when it made the file. It returns false when something already
  // occupies the path, even a directory, and throws when the parent folder is missing.
  EXPECT_TRUE(create_file_exclusive(p, "one"));
  EXPECT_FALSE(create_file_exclusive(p, "two"));
  EXPECT_EQ(read_file(p), "one");
  fs::create_directory(dir_ / "adir");
  EXPECT_FALSE(create_file_exclusive(dir_ / "adir", "x"));
  EXPECT_THROW(create_file_exclusive(dir_ / "no" / "f", "x"), std::system_error);
}

TEST_F(AtomicFile, ReadMissingFileThrows) {
  EXPECT_THROW(read_file(dir_ / "absent"), std::system_error);
  // The comma operator writes an empty file and then hands its path to read_file. An existing
  // empty file reads back as "", whereas a missing one throws.
  EXPECT_EQ(read_file((write_file_atomic(dir_ / "e", ""), dir_ / "e")), "");
}

}  // namespace
}  // namespace zemble
