/*
 * Checks the two file-writing tools, save_file and patch_file, together with write_tool_text,
 * against a real project folder that has an open checkpoint. Each test calls a tool, then reads
 * the files, the checkpoint manifest, the issue's modified_files list, the line-change count and
 * the log to see what the call left behind. A tool first records the file in the checkpoint
 * manifest, then writes the file, and only then books the change; the tests show each step holding
 * when a later one fails. Every fixture starts from a fresh checkpoint, so manifest() always reads
 * the list for this test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "unit/checkpoints/checkpoint_fixture.hpp"
#include "zemble/ai/tools/patch_file.hpp"
#include "zemble/ai/tools/save_file.hpp"
#include "zemble/checkpoints.hpp"

namespace zemble::testing {
namespace {

using ai::tools::patch_file;
using ai::tools::save_file;
using ai::tools::write_tool_text;

class FileTools : public ProjectFixture {
 protected:
  // Each test starts on a new checkpoint, so the manifest and the modified-files list begin empty
  // for it.
  void SetUp() override {
    ProjectFixture::SetUp();
    create_new_checkpoint();
    logs();
  }
  // Reads the manifest of the issue's current checkpoint; it has one JSON line per file touched,
  // with an is_new flag.
  std::string manifest() {
    return read(root_ / ".zemble/checkpoints" / issue()["checkpoint_id"].get<std::string>() / "checkpoint_manifest.jsonl");
  }
};

TEST_F(FileTools, SaveCreatesFoldersAndRecordsTheChange) {
  EXPECT_EQ(save_file("a/b/c.txt", "one\ntwo\nthree\n"), "Successfully wrote to file: a/b/c.txt");
  EXPECT_EQ(read("a/b/c.txt"), "one\ntwo\nthree\n");
  EXPECT_EQ(manifest(), "{\"filepath\": \"a/b/c.txt\", \"is_new\": true}\n");
  EXPECT_EQ(modified_files(), std::vector<std::string>{"a/b/c.txt"});
  EXPECT_EQ(line_change_count(), 3);
  const auto lines = logs();
  EXPECT_TRUE(has(lines, "info [TOOL] save_file('a/b/c.txt')"));
  EXPECT_TRUE(has(lines, "info [TOOL] save_file : Successfully wrote to file: a/b/c.txt"));
}

// Rewriting the same lines with different line ends counts 0 line changes, but the file is still
// listed as modified, under the path as it was given.
TEST_F(FileTools, SaveOfSameLinesWithOtherLineEndsCountsNothing) {
  write("crlf.txt", "a\r\nb\r\n");
  EXPECT_EQ(save_file("./crlf.txt", "a\nb\n"), "Successfully wrote to file: ./crlf.txt");
  EXPECT_EQ(read("crlf.txt"), "a\nb\n");
  EXPECT_EQ(line_change_count(), 0);
  EXPECT_EQ(modified_files(), std::vector<std::string>{"./crlf.txt"});
  EXPECT_EQ(save_file("crlf.txt", ""), "Successfully wrote to file: crlf.txt");
  EXPECT_EQ(fs::file_size(root_ / "crlf.txt"), 0u);
}

// Each failing path must give the common error prefix and contain its reason. After all of them,
// nothing outside the root or inside a .git folder may exist. The .git rule applies at any depth
// and when reached through a symlink.
TEST_F(FileTools, SaveFailuresLeaveTheFileAlone) {
  write("latin1.txt", "caf\xe9");
  fs::create_directories(root_ / "folder");
  write("blocker", "a file where a folder is needed");
  fs::create_directory_symlink(root_.parent_path(), root_ / "out");
  fs::create_directories(root_ / "sub/.git");
  fs::create_directory_symlink(root_ / "sub/.git", root_ / "gitlink");
  struct Case {
    const char* path;
    const char* reason;
  } const kCases[] = {
      {"latin1.txt", "can't decode byte 0xe9 in position 3"},
      {"folder", "Is a directory"},
      {"blocker/x.txt", ""},
      {"../escape.txt", "outside the project root"},
      {"out/escape.txt", "outside the project root"},
      {"missing/../out/escape.txt", "outside the project root"},
      {".git/config", "may not change"},
      {"sub/.git/config", "may not change"},
      {"sub/.git", "may not change"},
      {"gitlink/config", "may not change"},
      {".zemble/checkpoints/x", "may not change"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const std::string result = save_file(c.path, "new");
    EXPECT_EQ(result.rfind(std::string("Error writing to file '") + c.path + "': ", 0), 0u) << result;
    EXPECT_NE(result.find(c.reason), std::string::npos) << result;
  }
  EXPECT_EQ(read("latin1.txt"), "caf\xe9");
  EXPECT_FALSE(fs::exists(root_.parent_path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(root_ / ".git"));
  EXPECT_TRUE(fs::is_empty(root_ / "sub/.git"));
  EXPECT_TRUE(modified_files().empty());
  // The latin-1 file fails only at decoding, yet its manifest entry is written, so the manifest is
  // written before the content is checked.
  EXPECT_NE(manifest().find("\"latin1.txt\", \"is_new\": false"), std::string::npos);
}

// The tools write a new file in place of the old one, so other hard links to the old one keep
// their text. The file's permission bits are carried over to the new file.
TEST_F(FileTools, WritesReplaceTheFileKeepingItsModeNotWritingThroughHardLinks) {
  const fs::path outside = root_.parent_path() / "outside.txt";
  std::ofstream(outside) << "outside\n";
  fs::create_hard_link(outside, root_ / "hard.txt");
  fs::create_hard_link(outside, root_ / "hard2.txt");
  write("script.sh", "echo old\n");
  ::chmod((root_ / "script.sh").c_str(), 0750);
  EXPECT_EQ(save_file("hard.txt", "saved\n"), "Successfully wrote to file: hard.txt");
  EXPECT_EQ(patch_file("hard2.txt", "outside", "patched"), "Successfully performed 1 replacements in 'hard2.txt'.");
  EXPECT_EQ(patch_file("script.sh", "old", "new"), "Successfully performed 1 replacements in 'script.sh'.");
  EXPECT_EQ(read(outside), "outside\n");
  EXPECT_EQ(read("hard.txt"), "saved\n");
  EXPECT_EQ(read("hard2.txt"), "patched\n");
  struct stat st;
  ASSERT_EQ(::stat((root_ / "script.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(read("script.sh"), "echo new\n");
}

// In each of 10 rounds a child process overwrites 4 MiB of old text with 8 MiB of new and is
// killed partway through. The file must then hold all of the old text or all of the new, never a
// mix.
TEST_F(FileTools, KilledWriteLeavesOldOrNewTextAndItsLeftoversGoOnTheNextWrite) {
  const fs::path p = root_ / "big.txt";
  const std::string old_text(4 << 20, 'o'), new_text(8 << 20, 'n');
  for (int round = 0; round < 10; ++round) {
    write_tool_text(p, old_text);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      (void)!::write(ready[1], "x", 1);
      write_tool_text(p, new_text);
      ::_exit(0);
    }
    char c;
    // Blocks until the child has written to the pipe, so the kill cannot come before the child has
    // started.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    // Odd rounds kill as soon as the file changes at all (an in-place write empties it first),
    // even rounds at once (the write may not have begun, or left a temporary file).
    if (round % 2 == 1) {
      struct stat st;
      while (::stat(p.c_str(), &st) == 0 && st.st_size == static_cast<off_t>(old_text.size()) &&
             ::waitpid(child, nullptr, WNOHANG) == 0) {
      }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    const std::string got = read(p);
    EXPECT_TRUE(got == old_text || got == new_text) << "round " << round << ": " << got.size() << " bytes";
  }
  // A later write must remove any temporary files left by the killed writes, leaving only .zemble
  // and big.txt in the root.
  write_tool_text(p, "done\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root_)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".zemble", "big.txt"}));
}

TEST_F(FileTools, WrittenChangeIsNotReportedAsFailureWhenBookkeepingFails) {
  // A number where a list is expected makes recording the change throw. The file is written first,
  // so the tool still reports success, and patch_file logs the gap.
  issue()["modified_files"] = 42;  // recording the change will throw
  EXPECT_EQ(save_file("x.txt", "new\n"), "Successfully wrote to file: x.txt");
  write("y.txt", "old\n");
  EXPECT_EQ(patch_file("y.txt", "old", "new"), "Successfully performed 1 replacements in 'y.txt'.");
  EXPECT_EQ(read("y.txt"), "new\n");
  EXPECT_TRUE(has_prefix(logs(), "error [TOOL] patch_file : change to 'y.txt' written but not recorded: "));
}

// patch_file changes the file only when the match count is accepted. Without expected_replacements
// that count must be exactly 1; with it, the count must equal the given value. Matches do not
// overlap, and line ends are turned into LF before matching.
TEST_F(FileTools, PatchResultTexts) {
  struct Case {
    const char* name;
    std::string content, old_s, new_s;
    std::optional<long long> expected;
    std::string result, after;
  } const kCases[] = {
      {"one occurrence", "a b c", "b", "B", std::nullopt, "Successfully performed 1 replacements in 'f.txt'.", "a B c"},
      {"not found", "a b c", "x", "X", std::nullopt, "Error: `old_string` not found in 'f.txt'. No changes made.", "a b c"},
      {"ambiguous", "aaa", "a", "b", std::nullopt,
       "Error: Found 3 occurrences of `old_string` in 'f.txt', but expected 1. Please provide a more specific "
       "`old_string` to ensure a unique match, or specify `expected_replacements`.",
       "aaa"},
      {"non-overlapping count", "aaa", "aa", "b", std::nullopt, "Successfully performed 1 replacements in 'f.txt'.", "ba"},
      {"all expected", "x.x.x", "x", "yy", 3, "Successfully performed 3 replacements in 'f.txt'.", "yy.yy.yy"},
      {"count mismatch", "x.x", "x", "y", 3,
       "Error: Found 2 occurrences of `old_string` in 'f.txt', but `expected_replacements` was set to 3. No changes made.",
       "x.x"},
      {"none but some expected", "abc", "x", "y", 2,
       "Error: Found 0 occurrences of `old_string` in 'f.txt', but `expected_replacements` was set to 2. No changes made.",
       "abc"},
      {"negative expected", "abc", "a", "y", -1,
       "Error: Found 1 occurrences of `old_string` in 'f.txt', but `expected_replacements` was set to -1. No changes made.",
       "abc"},
      {"zero expected, zero found", "abc", "x", "y", 0,
       "No changes made: found 0 occurrences of `old_string` in 'f.txt', as `expected_replacements` was set to 0.", "abc"},
      {"empty old in empty file", "", "", "all", std::nullopt, "Successfully performed 1 replacements in 'f.txt'.", "all"},
      {"empty old everywhere", "h\xC3\xA9", "", "-", 3, "Successfully performed 3 replacements in 'f.txt'.", "-h-\xC3\xA9-"},
      {"empty old is ambiguous", "ab", "", "-", std::nullopt,
       "Error: Found 3 occurrences of `old_string` in 'f.txt', but expected 1. Please provide a more specific "
       "`old_string` to ensure a unique match, or specify `expected_replacements`.",
       "ab"},
      {"LF pattern on CR LF file", "one\r\ntwo\r\nend\r\n", "one\ntwo", "1\n2", std::nullopt,
       "Successfully performed 1 replacements in 'f.txt'.", "1\n2\nend\n"},
      {"CR never matches", "one\r\ntwo", "one\r\n", "x", std::nullopt,
       "Error: `old_string` not found in 'f.txt'. No changes made.", "one\r\ntwo"},
      {"same text rewrites", "a\r\nb", "b", "b", std::nullopt, "Successfully performed 1 replacements in 'f.txt'.", "a\nb"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    write("f.txt", c.content);
    EXPECT_EQ(patch_file("f.txt", c.old_s, c.new_s, c.expected), c.result);
    EXPECT_EQ(read("f.txt"), c.after);
  }
}

TEST_F(FileTools, PatchOfMissingOrBadFiles) {
  fs::create_directories(root_ / "dir");
  EXPECT_EQ(patch_file("./missing.txt", "a", "b"), "Error: File not found at './missing.txt'");
  EXPECT_EQ(patch_file("dir", "a", "b"), "Error: File not found at 'dir'");
  // The missing file is still entered in the manifest as new before the tool finds that it is not
  // there.
  EXPECT_NE(manifest().find("\"missing.txt\", \"is_new\": true"), std::string::npos);
  write("bad.txt", "\xff\xfe");
  const std::string result = patch_file("bad.txt", "a", "b");
  EXPECT_EQ(result.rfind("An error occurred during patch_file in 'bad.txt': ", 0), 0u) << result;
  EXPECT_TRUE(has_prefix(logs(), "error [TOOL] patch_file : An error occurred during patch_file in 'bad.txt': "));
  EXPECT_TRUE(modified_files().empty());
}

// A new three-line file counts 3, and each one-line replacement here adds 2, one line out and one
// in. Reverting brings back the text from before the first patch, so the second patch does not
// replace the checkpoint copy.
TEST_F(FileTools, PatchKeepsTheCheckpointCopyAndCountsLines) {
  write("src/x.py", "a\nb\nc\n");
  EXPECT_EQ(patch_file("src/x.py", "b", "B"), "Successfully performed 1 replacements in 'src/x.py'.");
  EXPECT_EQ(patch_file("src/x.py", "B", "Z"), "Successfully performed 1 replacements in 'src/x.py'.");
  EXPECT_EQ(line_change_count(), 4);
  EXPECT_TRUE(revert_to_checkpoint());
  EXPECT_EQ(read("src/x.py"), "a\nb\nc\n");
}

}  // namespace
}  // namespace zemble::testing
