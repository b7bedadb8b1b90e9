/*
 * Tests substitute_all, a regex substitution that returns the new text and the match count, and
 * the pattern_replace tool that applies it to a project file. Bad patterns or replacements raise
 * PatternError, whose message gives the position. Other failures, such as an unknown group name or
 * a runaway match, raise std::runtime_error. pattern_replace returns its outcome as a sentence,
 * not an exception. It writes the file back with LF line endings and records the change in the
 * checkpoint that the fixture opens in SetUp.
 */
#include <gtest/gtest.h>

#include "unit/checkpoints/checkpoint_fixture.hpp"
#include "zemble/ai/tools/pattern_replace.hpp"
#include "zemble/checkpoints.hpp"

namespace zemble::testing {
namespace {

using ai::tools::pattern_replace;
using ai::tools::PatternError;
using ai::tools::substitute_all;

// Expected values taken once from Python's re.subn on the same inputs.
TEST(SubstituteAll, FollowsTheModelsDialect) {
  // In the rows, an empty match right after a match is still counted: "x*" on "abxd" gives 5. "$"
  // matches before a final newline while "\Z" does not, and "\d" matches non-ASCII digits unless
  // "(?a)" is set. A group that did not take part in the match substitutes as empty, and the
  // replacement escapes "\101" and "\0" give 'A' and a NUL byte.
  struct Case {
    const char* pattern;
    const char* replacement;
    std::string text, result;
    std::size_t count;
  } const kCases[] = {
      {"x*", "-", "abxd", "-a-b--d-", 5},
      {"(ab)", "[\\1]", "xaby", "x[ab]y", 1},
      {"(ab)", "<\\g<0>>", "xaby", "x<ab>y", 1},
      {"", "-", "abc", "-a-b-c-", 4},
      {"", "-", "", "-", 1},
      {"(?m)^a", "b", "a\na\n", "b\nb\n", 2},
      {"^a", "b", "a\na\n", "b\na\n", 1},
      {"a$", "X", "a\na\n", "a\nX\n", 1},
      {"a\\Z", "X", "a\na\n", "a\na\n", 0},
      {"\\d+", "#", "a1b\xD9\xA3\xD9\xA4" "c", "a#b#c", 2},
      {"(?a)\\d+", "#", "a1b\xD9\xA3\xD9\xA4" "c", "a#b\xD9\xA3\xD9\xA4" "c", 1},
      {"(?P<w>\\w+)@", "\\g<w>!", "me@x", "me!x", 1},
      {"(a)|(b)", "[\\2]", "ab", "[][b]", 2},
      {"(a)", "\\101\\0\\t\\%", "a", std::string("A\0\t\\%", 5), 1},
      {"(a)", "\\\\n\\n", "a", "\\n\n", 1},
      {"(?<=a)b", "X", "abcb", "aXcb", 1},
      {"(a)?b(?(1)c|d)", "X", "abc bd", "X X", 2},
      {"\\u00e9", "e", "caf\xC3\xA9", "cafe", 1},
      {"a{,2}", "X", "aaab", "XXXbX", 4},
      {"(?x) a  b # comment", "X", "ab a b", "X a b", 1},
      {"a++b", "X", "aab", "X", 1},
      {"|a", "-", "a", "---", 3},
      {"a|", "-", "ab", "--b-", 3},
      {"(?i)\xC3\x89T\xC3\xA9", "x", "\xC3\xA9t\xC3\x89", "x", 1},
      {"\\N{EM DASH}", "-", "a\xE2\x80\x94" "b", "a-b", 1},
      {"[\\N{em dash}x]+", "-", "x\xE2\x80\x94y", "-y", 1},
      {"x\\N{LF}y|\\N{BOM}", "Z", "x\ny\xEF\xBB\xBF", "ZZ", 2},
      {"\\N{CJK UNIFIED IDEOGRAPH-4E00}", "1", "\xE4\xB8\x80", "1", 1},
      {"(?x) \\N{LATIN SMALL LETTER A} ", "b", "aa", "bb", 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    const auto got = substitute_all(c.pattern, c.replacement, c.text);
    // Text and count are compared separately, so a row with the right text but a wrong count still
    // fails.
    EXPECT_EQ(got.text, c.result);
    EXPECT_EQ(got.count, c.count);
  }
}

// Each row must throw PatternError whose what() contains the expected part. Any other exception
// type leaves the try block and fails the test.
TEST(SubstituteAll, FaultsAreErrorsNotCrashes) {
  struct Case {
    const char* pattern;
    const char* replacement;
    const char* message;  // expected part of what()
  } const kCases[] = {
      {"(ab", "x", "at position"},
      {"[a", "x", "at position"},
      {"(a)", "\\2", "invalid group reference 2 at position 0"},
      {"a", "\\q", "bad escape \\q at position 0"},
      {"a(?i)b", "x", "global flags not at the start of the expression at position 1"},
      {"a", "\\", "bad escape (end of pattern) at position 0"},
      {"a", "\\g<1", "missing >, unterminated name"},
      {"a", "\\g<a-b>", "bad character in group name 'a-b'"},
      {"a", "\\400", "outside of range"},
      {"\\u12", "x", "incomplete escape"},
      {"a\\N{FOO}", "x", "undefined character name 'FOO' at position 1"},
      {"\\N{LATIN CAPITAL LETTER A WITH MACRON AND GRAVE}", "x", "undefined character name"},
      {"a\\N", "x", "missing { at position 3"},
      {"a\\Nx", "x", "missing { at position 3"},
      {"a\\N{", "x", "missing character name at position 4"},
      {"a\\N{}", "x", "missing character name at position 4"},
      {"a\\N{EM DASH", "x", "missing }, unterminated name at position 4"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern + std::string(" / ") + c.replacement);
    try {
      // The text never matches, so these errors are raised while the pattern and replacement are
      // checked, not during matching.
      substitute_all(c.pattern, c.replacement, "no match here");
      ADD_FAILURE() << "no error";
    } catch (const PatternError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // An unknown group name is not a pattern fault, but still refused before matching.
  EXPECT_THROW(substitute_all("a", "\\g<name>", "zzz"), std::runtime_error);
  // Runaway backtracking stops at the engine's limits.
  EXPECT_THROW(substitute_all("(a+)+b", "y", std::string(40, 'a') + "cb"),
               std::runtime_error);
}

class PatternReplaceTool : public ProjectFixture {
 protected:
  void SetUp() override {
    ProjectFixture::SetUp();
    // The checkpoint is opened before any tool call, so modified_files() and line_change_count()
    // have somewhere to record changes.
    create_new_checkpoint();
    logs();
  }
};

TEST_F(PatternReplaceTool, ResultTextsAndFileEffects) {
  write("crlf.txt", "one\r\ntwo\r\n");
  EXPECT_EQ(pattern_replace("crlf.txt", "three", "3"), "No occurrences of the pattern were found in 'crlf.txt'. No changes made.");
  // "\r" finds nothing in a CRLF file, so matching runs on text whose line endings are already LF.
  // With no match, the file and checkpoint stay as they were.
  EXPECT_EQ(pattern_replace("crlf.txt", "\\r", "3"), "No occurrences of the pattern were found in 'crlf.txt'. No changes made.");
  EXPECT_EQ(read("crlf.txt"), "one\r\ntwo\r\n");
  EXPECT_TRUE(modified_files().empty());

  EXPECT_EQ(pattern_replace("crlf.txt", "t(w)o", "T\\1O"), "Successfully performed 1 replacements in 'crlf.txt'.");
  // The whole file is rewritten with LF endings. line_change_count() is 2 even though only "two"
  // matched, because the first line changed in its line ending too.
  EXPECT_EQ(read("crlf.txt"), "one\nTwO\n");
  EXPECT_EQ(modified_files(), std::vector<std::string>{"crlf.txt"});
  EXPECT_EQ(line_change_count(), 2);

  // A bad group reference gets the "Invalid regular expression pattern" text, and the file is left
  // unchanged.
  EXPECT_EQ(pattern_replace("crlf.txt", "(one)", "\\2"), "Error: Invalid regular expression pattern: invalid group reference 2 at position 0");
  EXPECT_EQ(read("crlf.txt"), "one\nTwO\n");
  const std::string unknown = pattern_replace("crlf.txt", "one", "\\g<missing>");
  // An unknown group name gets the generic find-and-replace message instead, and the same text is
  // logged at error level.
  EXPECT_EQ(unknown, "An error occurred during find and replace in 'crlf.txt': unknown group name 'missing'");
  EXPECT_TRUE(has(logs(), "error [TOOL] pattern_replace : " + unknown));
}

TEST_F(PatternReplaceTool, MissingFilesAndUnsafePaths) {
  fs::create_directories(root_ / "dir");
  // A directory gets the same "File not found" answer as a missing file.
  EXPECT_EQ(pattern_replace("dir", "a", "b"), "Error: File not found at 'dir'");
  EXPECT_EQ(pattern_replace("nofile.txt", "a", "b"), "Error: File not found at 'nofile.txt'");
  write("../outside.txt", "a");
  const std::string result = pattern_replace("../outside.txt", "a", "b");
  // A path above root_ gives the generic error, and the file outside stays "a".
  EXPECT_EQ(result.rfind("An error occurred during find and replace in '../outside.txt': ", 0), 0u) << result;
  EXPECT_EQ(read(root_.parent_path() / "outside.txt"), "a");
  // The info line logs the call with each argument quoted.
  EXPECT_TRUE(has(logs(), "info [TOOL] pattern_replace('nofile.txt', 'a', 'b')"));
}

}  // namespace
}  // namespace zemble::testing
