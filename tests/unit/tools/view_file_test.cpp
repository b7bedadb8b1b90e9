// view_file: windows of a project file, the truncation notice, failures, and the project boundary.
#include "zemble/ai/tools/view_file.hpp"

#include <gtest/gtest.h>

#include "unit/tools/tool_fixture.hpp"

namespace zemble::testing {
namespace {

using ai::tools::view_file;

std::string numbered(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

// Builds the notice added after a window that ends before the file does. remaining is total minus
// to, for example 2001 minus 2000 equals 1.
std::string notice(long long read, long long from, long long to, long long remaining,
                   long long total) {
  return "\n\n[--- File content truncated ---]\nLines read: " + std::to_string(read) +
         " (from line " + std::to_string(from) + " to " + std::to_string(to) +
         ")\nRemaining lines in file: " + std::to_string(remaining) +
         "\nTotal lines in file: " + std::to_string(total) +
         "\n\nCall view_file again with updated start_line and end_line parameters to read more of "
         "the file.";
}

using ViewFile = ToolProject;

TEST_F(ViewFile, WindowsAndTheTruncationNotice) {
  write("2000.txt", numbered(2000));
  write("2001.txt", numbered(2001));
  write("three.txt", "a\nb  \n\n\nc");
  write("crlf.txt",
        "a\r\nb\rc\n\fd\xe2\x80\xa8"
        "e\n");
  write("bom.txt", "\xef\xbb\xbfhead\n");
  write("empty.txt", "");
  // Worked cases: three.txt splits into 5 lines. Window 1–4 gives "a", "b  " and two blank lines;
  // the trailing blanks and spaces are trimmed, leaving "a\nb". Window 3–4 holds only blank lines,
  // so the notice comes alone. A start of -3 is clamped to 1. A start past the end gives "" with
  // no notice. CR and CRLF become LF, but form feeds and U+2028 stay. A window that is cut drops
  // its final newline.
  struct Case {
    const char* name;
    const char* path;
    long long start, end;
    std::string expected;
  } cases[] = {
      {"2000 lines whole", "2000.txt", 1, 2000, numbered(2000)},
      {"2001 lines cut", "2001.txt", 1, 2000,
       numbered(2000).substr(0, numbered(2000).size() - 1) + notice(2000, 1, 2000, 1, 2001)},
      {"end equals count keeps last line end", "three.txt", 1, 5, "a\nb  \n\n\nc"},
      {"blank tail and trailing blanks trimmed", "three.txt", 1, 4, "a\nb" + notice(4, 1, 4, 1, 5)},
      {"only blank lines", "three.txt", 3, 4, notice(2, 3, 4, 1, 5)},
      {"single line window", "2001.txt", 7, 7, "line 7" + notice(1, 7, 7, 1994, 2001)},
      {"start past the end", "three.txt", 9, 12, ""},
      {"start below one", "three.txt", -3, 1, "a" + notice(1, 1, 1, 4, 5)},
      {"line ends normalised", "crlf.txt", 1, 10,
       "a\nb\nc\n\fd\xe2\x80\xa8"
       "e\n"},
      {"byte order mark kept", "bom.txt", 1, 1, "\xef\xbb\xbfhead\n"},
      {"empty file", "empty.txt", 1, 2000, ""},
      {"end below start", "missing.txt", 5, 2, "ERROR: end_line (2) is less than start_line (5)."},
      {"end zero", "three.txt", 0, 0, "ERROR: end_line (0) is less than start_line (1)."},
      {"missing file", "missing.txt", 1, 10, "File not found: missing.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(view_file(c.path, c.start, c.end), c.expected);
  }
  const auto lines = logs();
  // The log records the call's arguments, and at least one three.txt call logs zero lines read.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info [TOOL] view_file(2000.txt, 1, 2000)"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "info [TOOL] view_file : 0 lines read from 'three.txt'"),
            lines.end());
}

// A long line followed by an invalid UTF-8 byte, a directory, and a path below a plain file must
// each give only the error text. rfind(prefix, 0) == 0 is a starts-with test.
TEST_F(ViewFile, UnreadableContentIsReportedWithoutLines) {
  write("bad.txt", "fine\n" + std::string(70000, 'x') + "\xff\n");
  write("dir/inner.txt", "x");
  write("plain.txt", "x");
  for (const char* path : {"bad.txt", "dir", "plain.txt/below.txt"}) {
    SCOPED_TRACE(path);
    const std::string out = view_file(path, 1, 1);
    EXPECT_EQ(out.rfind("Error getting file contents: ", 0), 0u) << out;
  }
}

// Paths that leave the project are refused with the error prefix and must not leak the file's
// text. These cover .., symlinks to an outside file or folder, an absolute outside path, and x/..
// tricks. A symlink that stays inside is still followed.
TEST_F(ViewFile, PathsLeavingTheProjectAreRefused) {
  write(outside_ / "secret.txt", "secret\n");
  fs::create_symlink(outside_ / "secret.txt", root_ / "link.txt");
  fs::create_symlink(outside_, root_ / "outdir");
  write("real.txt", "inside\n");
  fs::create_symlink(root_ / "real.txt", root_ / "inlink.txt");
  // "x/.." must not cancel on paper when x is missing or a plain file: the link after it counts.
  const std::vector<std::string> paths = {"../outside/secret.txt", "link.txt", "outdir/secret.txt",
                                          (outside_ / "secret.txt").string(),
                                          "missing/../outdir/secret.txt",
                                          "real.txt/../outdir/secret.txt",
                                          "missing/../../outside/secret.txt"};
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const std::string out = view_file(path);
    EXPECT_EQ(out.rfind("Error getting file contents: ", 0), 0u) << out;
    EXPECT_EQ(out.find("secret\n"), std::string::npos);
  }
  EXPECT_EQ(view_file("inlink.txt"), "inside\n");
}

}  // namespace
}  // namespace zemble::testing
