/*
 * Tests the gitignore support: wildmatch's glob rules and GitIgnore's ordering, folder, comment
 * and CRLF handling. It checks that the bucketed matches_entry agrees with the plain
 * matches_entry_plain over many paths. When git is installed, it also checks agreement with git
 * check-ignore on single and random pattern sets. GitAgreement builds a fresh repository of fixed
 * files in a temp folder for each test, writes each pattern set to .git/info/exclude and reads
 * back the paths git reports as ignored.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "zemble/config/ignore_defaults.hpp"
#include "zemble/support/gitignore.hpp"

namespace zemble::support {
namespace {

namespace fs = std::filesystem;

// The third field selects path mode, in which wildcards other than ** do not cross '/'; foo*bar
// matches foo/bar only with path mode off.
TEST(Wildmatch, FollowsGitRules) {
  struct Case {
    const char* pattern;
    const char* text;
    bool pathname;
    bool expected;
  };
  const Case kCases[] = {
      {"foo/**/bar", "foo/bar", true, true},
      {"foo/**/bar", "foo/a/b/bar", true, true},
      {"foo/*/bar", "foo/a/b/bar", true, false},
      {"foo*bar", "foo/bar", true, false},
      {"foo*bar", "foo/bar", false, true},
      {"**/foo", "a/b/foo", true, true},
      {"**/foo", "foo", true, true},
      {"a/**", "a/b/c", true, true},
      {"a/**", "a", true, false},
      {"[!a-c]x", "dx", true, true},
      {"[^a-c]x", "bx", true, false},
      {"[]]", "]", true, true},
      {"[[:digit:]]*", "7up", true, true},
      {"[[:bogus:]]", "b", true, false},
      {"\\*", "*", true, true},
      {"\\*", "x", true, false},
      {"?", "/", true, false},
      {"[/]", "/", true, false},
      {"a[", "a[", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(wildmatch(c.pattern, c.text, c.pathname), c.expected);
  }
}

TEST(GitIgnore, LastMatchDecidesAndIgnoredFoldersCannotBeReopened) {
  // Later patterns override earlier ones: !keep.log after *.log keeps the file, while the reversed
  // order ignores it.
  GitIgnore logs({"*.log", "!keep.log"});
  EXPECT_TRUE(logs.matches("a/b.log"));
  EXPECT_FALSE(logs.matches("a/keep.log"));
  GitIgnore reversed({"!keep.log", "*.log"});
  EXPECT_TRUE(reversed.matches("keep.log"));
  // logs/ ignores the folder, so !logs/keep.txt cannot reopen a file inside it; the pattern needs
  // the trailing slash, so a plain file named logs is not matched.
  GitIgnore folder({"logs/", "!logs/keep.txt"});
  EXPECT_TRUE(folder.matches("logs/keep.txt"));
  EXPECT_TRUE(folder.matches("logs/"));
  EXPECT_FALSE(folder.matches("logs"));  // a file named logs
  // Matching is case-sensitive, and an empty GitIgnore matches nothing.
  EXPECT_FALSE(GitIgnore({"build/"}).matches("Build/x"));
  EXPECT_FALSE(GitIgnore().matches("anything"));
  GitIgnore both({"*.tmp"});
  // append places the other set's patterns after its own, so the negation wins for x.tmp.
  both.append(GitIgnore({"!x.tmp"}));
  EXPECT_FALSE(both.matches("x.tmp"));
  EXPECT_TRUE(both.matches("y.tmp"));
  // Comments, blank lines and CRLF line ends.
  GitIgnore crlf({"# *.c", "", "*.o\r"});
  // The comment and the blank line are dropped, leaving one pattern; its trailing \r is stripped
  // so *.o still matches.
  EXPECT_EQ(crlf.size(), 1u);
  EXPECT_TRUE(crlf.matches("x.o"));
  EXPECT_FALSE(crlf.matches("x.c"));
}

// The walk's look-up narrows the patterns down by name and extension; it must give the verdict of
// trying every pattern in turn. The default project ignore file and a .gitignore with negations,
// anchored and nested patterns, against names that hit every kind of pattern at several depths.
TEST(GitIgnore, BucketedLookupAgreesWithTryingEveryPattern) {
  std::vector<std::string> defaults;
  std::string_view text = config::IGNORE_DEFAULTS;
  // Splits the defaults text on newlines; a last line without \n ends at the end of the text, and
  // a final \n adds no empty entry.
  for (std::size_t start = 0, nl; start < text.size(); start = nl + 1) {
    nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    defaults.emplace_back(text.substr(start, nl - start));
  }
  GitIgnore set(defaults);
  set.append(GitIgnore({"node_modules/", "/tmp/", "*.log", "!keep.log", "!lib/", "src/**/gen/",
                        "!*.min.js", "*.tar.gz", "!important.bak", "docs/*.md", "a/**/b", "**/cache/**",
                        "*.py[cod]", "!Makefile", "Makefile", ".env*", "!.env.example", "*~", "!x~",
                        "report-*.html", "*.sublime-project"}));
  const std::vector<std::string> names = {
      "build", "node_modules", "lib", "keep.log", "x.log", "a.tar.gz", "b.gz", "foo$py.class", "x.class",
      "file~", "x~", ".env", ".env.local", ".env.example", "npm-debug.log.1", "Dockerfile.dev", "y.pyc",
      "z.py", "app.min.js", "app.js", "README.md", "noext", ".hidden", "important.bak", "other.bak",
      "x.sublime-project", "x.sublime-workspace", "Thumbs.db", "gen", "b", "cache", "tmp", "docs", "main.c",
      "Makefile", "report-1.html", "index.html", "a.egg-info", "pkg.tar", ".git", "logo.PNG", "logo.png",
      "..", ".", "a.b.c", "Cargo.lock"};
  // The empty folder tests names at the root; the others hit anchored, nested and ** patterns at
  // several depths.
  const std::vector<std::string> folders = {"", "src/", "src/gen/", "a/x/", "docs/", "tmp/", "cache/z/"};
  int ignored = 0, kept = 0;
  for (const auto& folder : folders) {
    for (const auto& name : names) {
      // Each path is tried both as a file and as a folder, since folder-only patterns give
      // different verdicts.
      for (bool is_dir : {false, true}) {
        std::string path = folder + name;
        bool fast = set.matches_entry(path, is_dir);
        EXPECT_EQ(fast, set.matches_entry_plain(path, is_dir)) << path << (is_dir ? "/" : "");
        (fast ? ignored : kept)++;
      }
    }
  }
  // Both counts above 100 show that the table reaches both verdicts, not just one.
  EXPECT_GT(ignored, 100);
  EXPECT_GT(kept, 100);
}

// The same patterns and paths through `git check-ignore --no-index` and through GitIgnore.
class GitAgreement : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body when git is missing.
    if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git not installed";
    // The folder is named after the process id and removed first in case an earlier run left it
    // behind.
    root_ = fs::temp_directory_path() / ("zemble_gitignore_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    run("git init -q .");
    for (const std::string& f : kFiles) {
      fs::path p = root_ / f;
      fs::create_directories(p.parent_path());
      std::ofstream(p) << "x";
    }
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }

  std::string run(const std::string& cmd) {
    // Setting HOME and GIT_CONFIG_NOSYSTEM keeps user and system configuration out of git's
    // answer; stderr is discarded.
    std::string full = "cd '" + root_.string() + "' && HOME='" + root_.string() +
                       "' GIT_CONFIG_NOSYSTEM=1 " + cmd + " 2>/dev/null";
    std::string out;
    FILE* f = ::popen(full.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
    return out;
  }

  // Paths git reports as ignored for `patterns` (written as the repository's exclude file).
  std::set<std::string> git_ignored(const std::vector<std::string>& patterns,
                                    const std::vector<std::string>& paths) {
    {
      // The inner block closes both files, so their contents are written out before git reads
      // them.
      std::ofstream ex(root_ / ".git" / "info" / "exclude", std::ios::trunc);
      for (const auto& p : patterns) ex << p << "\n";
      std::ofstream in(root_ / ".git" / "paths.txt", std::ios::trunc);
      for (const auto& p : paths) in << p << "\n";
    }
    // core.excludesFile=/dev/null turns off any global ignore file, and --no-index judges paths
    // without checking whether they are tracked; git prints one ignored path per line.
    std::string out = run("git -c core.excludesFile=/dev/null check-ignore --no-index --stdin < .git/paths.txt");
    std::set<std::string> result;
    std::size_t start = 0;
    for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
      result.insert(out.substr(start, nl - start));
    return result;
  }

  fs::path root_;
  // Includes names with spaces, a trailing space, a leading # or !, brackets and mixed case, to
  // exercise escaping and case rules.
  const std::vector<std::string> kFiles = {
      "a.log", "b.log", "keep.log", "build", "src/build/x.o", "src/app.py", "src/lib/util.py",
      "docs/guide.md", "docs/api/index.html", "logs/keep.txt", "logs/x.log", "Build/out.txt",
      "foo/bar/baz.txt", "foo/baz.txt", "a/b/c/d.txt", "a/x/b/e.txt", "sp ace.txt", "#hash",
      "!bang", "[br].txt", "b.txt", "abc/x/def", ".hidden/x", "node_modules/pkg/index.js",
      "deep/node_modules/y.js", "trail ", "x]y.txt", "ab/b", "aab/b"};
};

TEST_F(GitAgreement, GeneratedPatternTableAgrees) {
  const std::vector<std::string> atoms = {
      "*.log", "!keep.log", "build/", "build", "/build", "src/build/", "logs/", "!logs/keep.txt",
      "**/bar", "foo/**", "a/**/d.txt", "a/**/b", "**/node_modules/", "node_modules", "*.py",
      "!src/*.py", "src/*", "doc?/", "[ab].log", "[!a].log", "[a-c]*", "*.[oa]", "\\#hash",
      "\\!bang", "sp ace.txt", "trail\\ ", "trail ", "b.txt   ", "\\[br\\].txt", "[[:alpha:]].log",
      "*/baz.txt", "foo/*/baz.txt", "/foo", "**", "*", "!*/", "/*", "!/src/", "a**/b", "**a/",
      "Build/", "[]x]y.txt", ".hidden/", "abc/**/def", "**/b/**", "*.txt", "!*.txt", "!docs/",
      "docs/*", "!docs/api/", "!docs/api/*", "src/lib", "lib/", "*/", "!build", "x/", "a/b/",
      "**/*.html", "docs/**/*.md", "foo/**/", "!foo/bar/", "[", "*[", "\\", "a\\", "#hash",
      "/src/**/util.py", "?.log", "??.log", "/*.log", "d*/", "!d*/api/"};
  // Files as they are, folders in their matching form with the trailing "/".
  std::vector<std::string> paths;
  std::set<std::string> dirs;
  for (const std::string& f : kFiles) {
    paths.push_back(f);
    // Every ancestor folder of each file is added once with a trailing '/', e.g. a/b/c/d.txt gives
    // a/, a/b/ and a/b/c/.
    for (std::size_t pos = f.find('/'); pos != std::string::npos; pos = f.find('/', pos + 1))
      dirs.insert(f.substr(0, pos + 1));
  }
  paths.insert(paths.end(), dirs.begin(), dirs.end());

  // A fixed seed makes the same 150 random sets appear on each run.
  std::mt19937 rng(20260613);
  std::vector<std::vector<std::string>> sets;
  for (const auto& a : atoms) sets.push_back({a});
  for (int i = 0; i < 150; ++i) {
    std::vector<std::string> s;
    // Each random set holds 2 to 6 patterns, drawn with repeats allowed.
    int n = 2 + static_cast<int>(rng() % 5);
    for (int k = 0; k < n; ++k) s.push_back(atoms[rng() % atoms.size()]);
    sets.push_back(s);
  }
  int disagreements = 0;
  for (const auto& patterns : sets) {
    std::set<std::string> expected = git_ignored(patterns, paths);
    GitIgnore ours(patterns);
    for (const std::string& path : paths) {
      bool got = ours.matches(path);
      if (got != (expected.count(path) > 0)) {
        std::string joined;
        for (const auto& p : patterns) joined += "[" + p + "] ";
        // git's verdict is printed as !got because this branch runs only when the two verdicts
        // differ.
        ADD_FAILURE() << "patterns " << joined << "path '" << path << "' git=" << !got
                      << " ours=" << got;
        // Stops after the 21st reported disagreement to keep the output short.
        if (++disagreements > 20) return;
      }
    }
  }
}

}  // namespace
}  // namespace zemble::support
