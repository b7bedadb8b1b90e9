/*
 * Tests of the completion helpers behind the input pane. They cover repository path candidates
 * (files, then derived folders), backtick quoting of paths with blanks, and directive names
 * matched by prefix. They also cover the finders that locate the "#" or "@" token before a cursor
 * in UTF-32 text, and the UTF-8/UTF-32 conversions they rely on. Each finder takes text and a
 * cursor index and returns either a position or a token with its lower-cased text and its span.
 */
#include "zemble/completions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zemble {
namespace {

using ::testing::ElementsAreArray;
using Strings = std::vector<std::string>;

// An absent prefix and an empty one give the same list, as the first two cases show.
struct PathCase {
  const char* name;
  Strings files;
  std::optional<std::string> prefix;
  Strings expected;
};

// Matching is a case-insensitive substring test over the whole path, so "rc/m" crosses a
// separator. Folders are taken from every file's parent prefixes, even files that do not match.
// Stored paths are normalised, so "./", a leading "/" and backslashes collapse to one entry, but
// the typed fragment is not normalised.
TEST(RepoPathCandidates, FilesThenFoldersSortedIgnoringCase) {
  const Strings two = {"src/main.py", "README.md"};
  const PathCase kCases[] = {
      {"empty fragment", two, "", {"README.md", "src/main.py", "src/"}},
      {"absent fragment", two, std::nullopt, {"README.md", "src/main.py", "src/"}},
      {"upper-case fragment", two, "SRC", {"src/main.py", "src/"}},
      {"folder does not contain the fragment", two, "main", {"src/main.py"}},
      {"match spans a separator", two, "rc/m", {"src/main.py"}},
      {"a lone slash", two, "/", {"src/main.py", "src/"}},
      {"four spellings are one file", {".\\src\\a.py", "./src/a.py", "/src/a.py", "src/a.py"}, "",
       {"src/a.py", "src/"}},
      {"paths that normalise to nothing", {"./", "/"}, "", {}},
      {"backslash fragment is not normalised", {"src/main.py"}, "src\\m", {}},
      {"dot-slash fragment", {"src/main.py"}, "./src", {}},
      {"nested folders", {"a/b/c.txt"}, "", {"a/b/c.txt", "a/", "a/b/"}},
      {"empty segment stays", {"a//b"}, "", {"a//b", "a/", "a//"}},
      {"empty list", {}, "x", {}},
      {"folders come from every file, not only matching ones", {"docs/x.md", "src/docs.txt"}, "docs",
       {"docs/x.md", "src/docs.txt", "docs/"}},
      {"non-ASCII matches by lower case", {"Über/Straße.txt"}, "über", {"Über/Straße.txt", "Über/"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The case's string is wrapped as an optional view here, so the view refers to storage owned
    // by kCases.
    std::optional<std::string_view> prefix;
    if (c.prefix) prefix = *c.prefix;
    EXPECT_THAT(get_repo_path_candidates(c.files, prefix), ElementsAreArray(c.expected));
  }
}

// Files are ordered by lower case ("B/alpha.txt" before "b/Alpha2.txt"). Folders differing only in
// case stay separate entries, and "B/" comes before "b/".
TEST(RepoPathCandidates, SortsByLowerCaseWithinEachGroup) {
  const Strings files = {"b/Zeta.txt", "B/alpha.txt", "a.txt", "b/Alpha2.txt"};
  EXPECT_THAT(get_repo_path_candidates(files, ""),
              ElementsAreArray(Strings{"a.txt", "B/alpha.txt", "b/Alpha2.txt", "b/Zeta.txt", "B/", "b/"}));
}

// Backticks are added for any blank, including a tab and a no-break space, and never for a folder
// path without one.
TEST(FormatPathForInsertion, QuotesOnlyPathsWithWhiteSpace) {
  const std::pair<std::string, std::string> kCases[] = {
      {"src/my file.py", "`src/my file.py`"},
      {"a\tb", "`a\tb`"},
      {"no\u00a0break", "`no\u00a0break`"},
      {"src/main.py", "src/main.py"},
      {"docs/", "docs/"},
  };
  for (const auto& [in, out] : kCases) EXPECT_EQ(format_path_for_insertion(in), out) << in;
}

// Equal lower-case names keep their input order: "focus" precedes "FOCUS". With no fragment every
// name is returned, sorted.
TEST(DirectiveCandidates, PrefixMatchSortedIgnoringCaseStable) {
  const Strings names = {"yolo", "focus", "Full-auto", "full-auto-x", "FOCUS", "clarify"};
  EXPECT_THAT(compute_directive_candidates(names, "f"),
              ElementsAreArray(Strings{"focus", "FOCUS", "Full-auto", "full-auto-x"}));
  EXPECT_THAT(compute_directive_candidates(names, std::nullopt),
              ElementsAreArray(Strings{"clarify", "focus", "FOCUS", "Full-auto", "full-auto-x", "yolo"}));
  EXPECT_TRUE(compute_directive_candidates(names, "zz").empty());
}

// The result is the first blank at or after `start`, or the text length if there is none. A start
// that is already on a blank returns itself, and the ideographic space counts as a blank.
TEST(TokenFinders, NextWhitespaceIndex) {
  struct Case {
    std::u32string text;
    std::size_t start, expected;
  };
  const Case kCases[] = {
      {U"@src/a b", 1, 6}, {U"@src", 1, 4}, {U"a\tb", 0, 1}, {U"x y", 1, 1}, {U"a\u3000b", 0, 1}, {U"", 0, 0},
  };
  for (const auto& c : kCases) EXPECT_EQ(next_whitespace_index(c.text, c.start), c.expected);
}

// Only the last "#" before the cursor on the cursor's line is tried. It must open the line or
// follow a blank, so "issue#fo" gives nothing, and "#a b#c" fails because its last "#" follows a
// letter.
TEST(TokenFinders, HashCandidatePosition) {
  struct Case {
    const char* name;
    std::u32string text;
    std::size_t cursor;
    std::optional<std::size_t> expected;
  };
  const Case kCases[] = {
      {"after a blank", U"Fix #fo", 7, 4},
      {"line start", U"#fo", 3, 0},
      {"start of second line", U"abc\n#fo", 7, 4},
      {"after a letter", U"issue#fo", 8, std::nullopt},
      {"no hash", U"plain", 5, std::nullopt},
      {"hash on an earlier line only", U"#a\nxy", 5, std::nullopt},
      {"only the last hash is tried", U"#a b#c", 6, std::nullopt},
      {"hash at the cursor is excluded", U"a #", 2, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hash_candidate_position(c.text, c.cursor), c.expected);
  }
}

// A token is only found when the cursor sits at its end. Its text is lower-cased and its span runs
// from the "#" or "@" to the cursor. "@" needs at least one character after it and must not follow
// a word character; a non-ASCII letter counts as one.
TEST(TokenFinders, DirectiveAndAtTokens) {
  EXPECT_EQ(directive_token_at(U"Fix #FO", 7), (TokenAtCursor{U"fo", 4, 7}));
  EXPECT_EQ(directive_token_at(U"#", 1), (TokenAtCursor{U"", 0, 1}));
  EXPECT_EQ(directive_token_at(U"#fo bar", 3), (TokenAtCursor{U"fo", 0, 3}));
  EXPECT_EQ(directive_token_at(U"#fo bar", 2), std::nullopt);  // cursor inside the word

  EXPECT_EQ(at_token_at(U"see @SRC/MA", 11), (TokenAtCursor{U"src/ma", 4, 11}));
  EXPECT_EQ(at_token_at(U"(@src", 5), (TokenAtCursor{U"src", 1, 5}));
  EXPECT_EQ(at_token_at(U"@", 1), std::nullopt);                // nothing typed after "@"
  EXPECT_EQ(at_token_at(U"name@example", 12), std::nullopt);    // mail-like
  EXPECT_EQ(at_token_at(U"é@x", 3), std::nullopt);              // a non-ASCII letter is a word char
  EXPECT_EQ(at_token_at(U"@src more", 3), std::nullopt);        // cursor inside the word
  EXPECT_EQ(at_token_at(U"a @x\nb", 6), std::nullopt);          // token ends before the cursor
}

// Sizes count code points, so the emoji is one character. An invalid byte becomes one character
// instead of failing.
TEST(UnicodeText, RoundTripAndLowerCase) {
  const std::string s = "Ab\u00c9\u4e2d\U0001F600";
  EXPECT_EQ(to_u32(s).size(), 5u);
  EXPECT_EQ(to_utf8(to_u32(s)), s);
  EXPECT_EQ(lower_utf8(s), "ab\u00e9\u4e2d\U0001F600");
  EXPECT_EQ(to_u32("a\xff").size(), 2u);  // an invalid byte is one character
}

}  // namespace
}  // namespace zemble
