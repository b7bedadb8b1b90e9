/*
 * Checks the gitignore-style path matcher and the selection filters built on it, all of which
 * normalise a path before matching. Each case in the first test goes through match_file_pattern,
 * should_include and should_ignore. The later tests cover the list helpers and filter_selections.
 * filter_selections reads the project file list and the issue's focus and ignore lists from
 * session state, so each case sets that state before calling.
 */
#include <gtest/gtest.h>

#include "temp_project.hpp"
#include "zemble/codebase.hpp"
#include "zemble/state.hpp"

namespace zemble {
namespace {

using List = std::vector<std::string>;

TEST(MatchFilePattern, NormalisesThePathFirst) {
  struct Case {
    const char* path;
    List patterns;
    bool expected;
  };
  const Case kCases[] = {
      {"src/app.py", {"src/"}, true},
      {"src", {"src/"}, false},
      {"src/", {"src/"}, true},
      {"src\\", {"src/"}, true},
      {"a/b.log", {"*.log", "!b.log"}, false},
      {"a/b.log", {"!b.log", "*.log"}, true},
      {"anything", {}, false},
      {"Src/app.py", {"src/"}, false},
      {"src//app.py", {"src/app.py"}, true},
      {"./src/app.py", {"src/app.py"}, true},
      {"src\\app.py", {"src/app.py"}, true},
      {"src/a.py", {"**"}, true},
      {"", {"x"}, false},
      // A folder is matched by the patterns that match it with its "/", as git's check does.
      {"x/", {"x/**"}, true},
      {"x\\", {"x/**"}, true},
      {"x", {"x/**"}, false},
      {"a/x/", {"**/x/**"}, true},
      {"x/", {"x/*"}, true},
      {"x/", {"x/?"}, false},
      {"x/", {"x/**", "!x/"}, false},
      {"x/keep", {"x/**", "!x/keep"}, false},
  };
  // All three entry points must give the same answer for every case, so a change to one that
  // drifts from the others fails here.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(match_file_pattern(c.path, c.patterns), c.expected);
    EXPECT_EQ(should_include(c.path, c.patterns), c.expected);
    EXPECT_EQ(should_ignore(c.path, c.patterns), c.expected);
  }
}

TEST(Selections, FocusAndIgnoreLists) {
  EXPECT_EQ(focus_selections({"x/y.py"}), List{"x/y.py"});
  // An explicit empty focus list selects nothing, while the one-argument call keeps the path.
  EXPECT_EQ(focus_selections({"x/y.py"}, List{}), List{});
  // Duplicates survive focus_selections, so src/a.py comes out twice. README.md is dropped by the
  // ignore list and docs/a.py by the focus list.
  EXPECT_EQ(focus_selections({"src/a.py", "src/README.md", "docs/a.py", "src/a.py"}, List{"src/"},
                             List{"*.md"}),
            (List{"src/a.py", "src/a.py"}));
  // Only entries written exactly as the valid path are kept; the "./", capitalised and backslash
  // forms are dropped here even though the matcher normalises such forms.
  EXPECT_EQ(remove_invalid_files({"src/app.py", "./src/app.py", "Src/app.py", "src\\app.py", "src/app.py"},
                                 {"src/app.py"}),
            (List{"src/app.py", "src/app.py"}));
}

TEST(Selections, FilterUsesProjectFilesAndTheGoalsLists) {
  testing::TempProject project;
  get_project_state().set_project_files({"src/a.py", "src/b.md", "docs/c.py"});
  auto& issue = get_workflow_state().issue;
  issue = Json{{"user_lists", {{"focus", {"src/"}}, {"ignore", {"*.md"}}}}};
  // Of six inputs only src/a.py is left: src/b.md falls to the ignore list, docs/c.py to the focus
  // list, and the bare "src" names no project file.
  EXPECT_EQ(filter_selections({"src/a.py", "src/a.py", "src/b.md", "docs/c.py", "src", "./src/a.py"}),
            List{"src/a.py"});
  EXPECT_EQ(filter_selections({}), List{});
  issue = Json{{"user_lists", {{"focus", {"**"}}, {"ignore", Json::array()}}}};
  EXPECT_EQ(filter_selections({"docs/c.py"}), List{"docs/c.py"});
  issue = Json{{"user_lists", {{"focus", {"**"}}}}};
  // An issue whose user_lists has no ignore list makes filter_selections throw, as does an issue
  // with no user_lists at all.
  EXPECT_THROW(filter_selections({"docs/c.py"}), ZembleError);
  issue = Json::object();
  EXPECT_THROW(filter_selections({}), ZembleError);
}

}  // namespace
}  // namespace zemble
