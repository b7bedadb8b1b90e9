/*
 * Tests the checkpoint store helpers: project-relative path validation, checkpoint location
 * checks, the JSON-lines manifest writer and its two readers, first-occurrence deduplication and
 * the protected-path check. Every test builds its files under the fixture's root_ and reads log
 * output through logs(). The tests rely on each logs() call returning only lines logged since the
 * previous call, so some calls exist only to clear earlier lines. Entries are written with
 * _append_manifest_entry and compared with manifest_line's exact text. They are read back either
 * through _read_manifest_entries, which logs and skips bad lines, or through
 * read_manifest_entries_strict, which throws instead.
 */
#include <gtest/gtest.h>

#include "checkpoint_fixture.hpp"
#include "zemble/checkpoints.hpp"
#include "zemble/checkpoints_store.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::testing {
namespace {

using namespace checkpoints_detail;

// Adds nothing to ProjectFixture; root_, write, read and logs all come from there.
class CheckpointStore : public ProjectFixture {};

// Each accepted path must yield its lexically normalised relative form plus that path under the
// canonical root, with no log. Each refused path must yield nothing and exactly one warning that
// quotes the path as given.
TEST_F(CheckpointStore, ProjectPathsNormaliseOrAreRefused) {
  fs::create_directories(root_ / "src");
  fs::create_directories(root_ / "real");
  write("real/target.txt", "t");
  fs::create_directory_symlink(root_ / "real", root_ / "inlink");
  // outlink points at root_'s parent, so a path through it leaves the project even though its
  // spelling stays inside.
  fs::create_directory_symlink(root_.parent_path(), root_ / "outlink");
  // loop1 and loop2 point at each other, so resolving either can never end; the table expects a
  // 'symbolic link' refusal for it, not a hang.
  fs::create_symlink(root_ / "loop2", root_ / "loop1");
  fs::create_symlink(root_ / "loop1", root_ / "loop2");

  // Worked rows: 'missing/../app.txt' shows '..' is applied even across a directory that does not
  // exist, and 'inlink/target.txt' shows an in-root link is followed and reported by its target,
  // real/target.txt.
  struct Case {
    const char* path;
    const char* normalized;  // nullptr: refused
    const char* reason;      // part of the warning for refusals
  } const kCases[] = {
      {"src/app.txt", "src/app.txt", nullptr},
      {"./src/app.txt", "src/app.txt", nullptr},
      {"src//app.txt", "src/app.txt", nullptr},
      {"src/../app.txt", "app.txt", nullptr},
      {"missing/dir/x.txt", "missing/dir/x.txt", nullptr},
      {"missing/../app.txt", "app.txt", nullptr},
      {"inlink/target.txt", "real/target.txt", nullptr},
      {"", nullptr, "the project root is not a file path"},
      {".", nullptr, "the project root is not a file path"},
      {"src/..", nullptr, "the project root is not a file path"},
      {"/etc/passwd", nullptr, "absolute paths are not allowed"},
      {"../outside.txt", nullptr, "is not in the subpath of"},
      {"src/../../x", nullptr, "is not in the subpath of"},
      {"outlink/x.txt", nullptr, "is not in the subpath of"},
      {"missing/../outlink/x", nullptr, "is not in the subpath of"},
      {"loop1/x", nullptr, "symbolic link"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    const auto got = _validate_project_filepath(root_, c.path);
    const auto lines = logs();
    if (c.normalized) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->first, c.normalized);
      // Compared with fs::canonical(root_), so the second member is the fully resolved absolute
      // path.
      EXPECT_EQ(got->second, fs::canonical(root_) / c.normalized);
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_FALSE(got.has_value());
      ASSERT_EQ(lines.size(), 1u);
      // rfind with position 0 can only match at index 0, so this asserts the warning starts with
      // the prefix and the unnormalised path.
      EXPECT_EQ(lines[0].rfind(std::string("warning Skipping unsafe checkpoint path '") + c.path + "': ", 0), 0u);
      EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    }
  }
  // Built with an explicit length of 3 because a plain literal would stop at the embedded NUL; a
  // path containing it must be refused.
  const std::string with_nul("a\0b", 3);
  EXPECT_FALSE(_validate_project_filepath(root_, with_nul).has_value());
}

// The location check accepts root_ itself and a path below it. A directory check on a missing
// directory fails quietly, and only a location that escapes the root logs the unsafe-path warning.
TEST_F(CheckpointStore, LocationChecks) {
  EXPECT_TRUE(_validate_checkpoint_location(root_ / ".zemble/checkpoints/x", root_));
  EXPECT_TRUE(_validate_checkpoint_location(root_, root_));
  EXPECT_FALSE(_validate_checkpoint_directory(root_ / "nope", root_));
  EXPECT_TRUE(logs().empty());
  // After '..' is applied this names a sibling of root_, so it is refused.
  EXPECT_FALSE(_validate_checkpoint_location(root_ / "../elsewhere", root_));
  EXPECT_TRUE(has_prefix(logs(), "warning Skipping unsafe checkpoint path '"));
}

// Each entry is one line with the keys in the order filepath, is_new, separated by ': ' and ', '.
TEST_F(CheckpointStore, ManifestLinesAreFixedAsciiForm) {
  const fs::path m = root_ / "m.jsonl";
  _append_manifest_entry(m, "a.txt", false);
  _append_manifest_entry(m, "b.txt", true);
  EXPECT_EQ(read(m), "{\"filepath\": \"a.txt\", \"is_new\": false}\n{\"filepath\": \"b.txt\", \"is_new\": true}\n");

  const std::string odd = "d\xC3\xA9j\xC3\xA0/\"q\"\\x\t\x7F\xF0\x9F\x98\x80.txt";
  EXPECT_EQ(manifest_line(odd, false),
            "{\"filepath\": \"d\\u00e9j\\u00e0/\\\"q\\\"\\\\x\\t\\u007f\\ud83d\\ude00.txt\", \"is_new\": false}");
  _append_manifest_entry(m, odd, true);
  const auto entries = _read_manifest_entries(m);
  ASSERT_EQ(entries.size(), 3u);
  // Reading decodes the escapes back to the exact original bytes.
  EXPECT_EQ(entries[2]["filepath"], odd);
  EXPECT_TRUE(_manifest_contains_filepath(entries, "a.txt"));
  // Lookup compares the stored text exactly: './a.txt' is not normalised and case is not folded.
  EXPECT_FALSE(_manifest_contains_filepath(entries, "./a.txt"));
  EXPECT_FALSE(_manifest_contains_filepath(entries, "A.txt"));
}

// A name whose bytes are not valid UTF-8 keeps filepath as JSON text with U+FFFD in place of the
// bad byte. It also adds filepath_hex with all 12 bytes of the name as 24 lowercase hex digits,
// and the reader restores the name from that.
TEST_F(CheckpointStore, NamesThatAreNotUtf8AreKeptByteForByte) {
  const fs::path m = root_ / "m.jsonl";
  const std::string name = "dir/new\xfe.txt";
  EXPECT_EQ(manifest_line(name, true),
            "{\"filepath\": \"dir/new\\ufffd.txt\", \"is_new\": true, \"filepath_hex\": \"6469722f6e6577fe2e747874\"}");
  _append_manifest_entry(m, name, true);
  _append_manifest_entry(m, "dir/new\xff.txt", false);
  // Every line is still JSON for other readers.
  for (const auto& line : py::splitlines(read(m))) EXPECT_TRUE(Json::accept(line)) << line;
  // The strict reader is used so that any line failing to parse fails the test instead of being
  // skipped.
  const auto entries = read_manifest_entries_strict(m);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["filepath"].get<std::string>(), name);
  EXPECT_TRUE(_manifest_contains_filepath(entries, "dir/new\xff.txt"));
  // The replacement-character spelling stored in filepath does not match, so names differing only
  // in their invalid byte stay distinct.
  EXPECT_FALSE(_manifest_contains_filepath(entries, "dir/new\xef\xbf\xbd.txt"));
}

TEST_F(CheckpointStore, ReadingSkipsJunkAndLogsOnlyBadJson) {
  const fs::path m = root_ / "m.jsonl";
  // Blank and whitespace-only lines are skipped silently, 'not json' gives the only error log, and
  // '[1, 2]' parses but is dropped without a log as it is no object. The CR LF and the form feed
  // both end lines, so b and c are separate entries, and entries with extra or missing keys are
  // kept.
  write("m.jsonl", "{\"filepath\": \"a\", \"is_new\": false}\n\n   \nnot json\n[1, 2]\r\n{\"filepath\": \"b\", \"x\": 1}\x0c{\"filepath\": \"c\"}");
  const auto entries = _read_manifest_entries(m);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1]["filepath"], "b");
  EXPECT_EQ(entries[2]["filepath"], "c");
  const auto lines = logs();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("error Invalid JSON in checkpoint manifest '" + m.string() + "': ", 0), 0u);
  // The strict reader throws on the same file instead of skipping.
  EXPECT_THROW(read_manifest_entries_strict(m), std::exception);
  // Clears whatever the strict read logged so the empty-log check below sees only the next reads.
  logs();

  // A missing file and an empty file both give no entries and no log.
  EXPECT_TRUE(_read_manifest_entries(root_ / "missing.jsonl").empty());
  write("empty.jsonl", "");
  EXPECT_TRUE(_read_manifest_entries(root_ / "empty.jsonl").empty());
  EXPECT_TRUE(logs().empty());
  // A line of stray bytes costs that line only.
  write("bad.jsonl", "{\"filepath\": \"a\", \"is_new\": false}\n\xff\xfe garbage\n{\"filepath\": \"b\", \"is_new\": true}\n");
  const auto kept = _read_manifest_entries(root_ / "bad.jsonl");
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1]["filepath"], "b");
  EXPECT_TRUE(has_prefix(logs(), "error Invalid JSON in checkpoint manifest '"));
  EXPECT_THROW(read_manifest_entries_strict(root_ / "bad.jsonl"), std::runtime_error);
}

TEST_F(CheckpointStore, UniqueFilepathsKeepFirstOccurrence) {
  // Order of first appearance is kept, not sorted order.
  EXPECT_EQ(_unique_filepaths({"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));
}

// A component named exactly .git at any depth, or a path under .zemble/checkpoints, is protected;
// look-alikes such as .gitmodules, .gitignore and .github are not.
TEST_F(CheckpointStore, ProtectedPaths) {
  EXPECT_TRUE(is_protected_project_path(root_, root_ / ".git/config"));
  EXPECT_TRUE(is_protected_project_path(root_, root_ / "sub/.git/config"));
  EXPECT_TRUE(is_protected_project_path(root_, root_ / "a/b/.git"));
  EXPECT_FALSE(is_protected_project_path(root_, root_ / "a/b/.gitmodules"));
  EXPECT_TRUE(is_protected_project_path(root_, root_ / ".zemble/checkpoints/x"));
  EXPECT_FALSE(is_protected_project_path(root_, root_ / "src/.gitignore"));
  EXPECT_FALSE(is_protected_project_path(root_, root_ / ".github/x"));
}

}  // namespace
}  // namespace zemble::testing
