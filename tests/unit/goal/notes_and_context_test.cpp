// Change notes, the command-line directives and the goal-context file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "goal_fixture.hpp"
#include "zemble/env.hpp"
#include "zemble/goal_driver.hpp"

namespace zemble::testing {
namespace {

using namespace goal_driver;

class GoalNotes : public GoalFixture {};

// Builds one change entry in the shape that generate_code returns.
Json delta(const char* path, const char* explanation, bool deleted) {
  return {{"filepath", path}, {"explanation", explanation}, {"deleted", deleted}};
}

// Paths are normalised, so "./src/a.py" and "src//a.py" merge into "src/a.py" at its first
// position. Explanations join with a blank line, and the last entry's deleted flag (false) wins.
// An entry with no path is dropped and logged. The input is left unmodified, and an empty array
// gives an empty array.
TEST_F(GoalNotes, CollateMergesByNormalPathAndTheLaterDeletedFlagWins) {
  Json input = Json::array({delta("src/a.py", "one", false), delta("./src/a.py", "two", true),
                            {{"explanation", "no path"}}, delta("src//a.py", "three", false),
                            delta("b.txt", "b", true)});
  const Json before = input;
  const Json out = _collate_deltas(input);
  EXPECT_EQ(out, Json::array({delta("src/a.py", "one\n\ntwo\n\nthree", false), delta("b.txt", "b", true)}));
  EXPECT_EQ(input, before);
  EXPECT_TRUE(logged_containing("Error accumulating deltas"));
  EXPECT_EQ(_collate_deltas(Json::array()), Json::array());
}

// Each file prints its path in blue, or in red with "(DELETED)", followed by its explanation as
// markdown. With no deltas, a single yellow line follows the heading.
TEST_F(GoalNotes, ExplanationsAreShownPerFile) {
  issue() = {{"deltas", Json::array({delta("a.txt", "**new**", false), delta("old.txt", "gone", true)})}};
  print_explanations();
  EXPECT_EQ(printed(), (std::vector<std::string>{"underline|\nExplanation of code changes:", "blue|\na.txt",
                                                 "markdown|**new**", "red|\nold.txt (DELETED)", "markdown|gone"}));
  issue() = Json::object();
  print_explanations();
  EXPECT_EQ(printed(), (std::vector<std::string>{"underline|\nExplanation of code changes:",
                                                 "yellow|No code changes were generated."}));
}

TEST_F(GoalNotes, ContextFileGolden) {
  struct Case {
    const char* name;
    Json issue;
    const char* file;
  };
  // The four sections always appear, with "(Not provided)" filling any gap. The Goal section takes
  // clarified_goal when it is non-empty and otherwise goal. The plan comes from proposal.text, and
  // a proposal that is not an object gives none. Each change prints its path, then its
  // explanation, which is empty when missing. A previous context is wrapped in a markdown fence,
  // and null counts as missing.
  const Case cases[] = {
      {"empty", {{"goal", ""}},
       "## Goal\n\n(Not provided)\n\n## Implementation Plan\n\n(Not provided)\n\n## Code changes\n\nNo code changes "
       "were generated.\n\n## Previous Goal Context\n\n(Not provided)"},
      {"full",
       {{"goal", "typed"},
        {"clarified_goal", "restated"},
        {"proposal", {{"text", "1. do it"}}},
        {"deltas", Json::array({delta("a.txt", "made a", false), {{"filepath", "old.txt"}, {"deleted", true}}})},
        {"prev_goal_context", "before"}},
       "## Goal\n\nrestated\n\n## Implementation Plan\n\n1. do it\n\n## Code changes\n\n- a.txt\nmade a\n\n- old.txt "
       "(DELETED)\n\n\n## Previous Goal Context\n\n```markdown\nbefore\n```"},
      {"odd proposal", {{"goal", "typed"}, {"clarified_goal", ""}, {"proposal", "text"}, {"prev_goal_context", nullptr}},
       "## Goal\n\ntyped\n\n## Implementation Plan\n\n(Not provided)\n\n## Code changes\n\nNo code changes were "
       "generated.\n\n## Previous Goal Context\n\n(Not provided)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // .zemble is removed for each case, so save_context must create the directory itself.
    fs::remove_all(root_ / ".zemble");
    save_context(c.issue);
    EXPECT_EQ(read(env::PREV_GOAL_CONTEXT_FILE), c.file);
    EXPECT_EQ(printed(), std::vector<std::string>{"blue|\nSaved goal context to .zemble/last_goal_context.md"});
  }
}

// When .zemble is a link to a directory outside the project, nothing is written there, nothing is
// printed and only an error is logged. When the context file itself is a link, it ends up as a
// regular file and the link's target is never created.
TEST_F(GoalNotes, ContextFileNeverGoesThroughALinkAndFailuresAreOnlyLogged) {
  const fs::path outside = root_.parent_path() / "outside";
  fs::create_directories(outside);
  fs::remove_all(root_ / ".zemble");
  fs::create_directory_symlink(outside, root_ / ".zemble");
  save_context({{"goal", "g"}});
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(printed().empty());
  EXPECT_TRUE(logged_containing("Error saving goal context to .zemble/last_goal_context.md"));

  fs::remove(root_ / ".zemble");
  fs::create_directories(root_ / ".zemble");
  fs::create_symlink(outside / "secret", root_ / ".zemble/last_goal_context.md");
  save_context({{"goal", "g"}});
  EXPECT_FALSE(fs::exists(outside / "secret"));
  EXPECT_FALSE(fs::is_symlink(root_ / ".zemble/last_goal_context.md"));
  // Drains the success line so it does not carry over.
  printed();
}

// Each modify_files entry that is a known project file (b.txt) is appended to files. new.txt is
// not a project file and is dropped, and a.txt, listed in context_files, is not added twice. The
// proposal has no dev_time, so issue dev_time ends up null.
TEST_F(GoalNotes, AcceptedProposalFilesAreFilteredAndDevTimeReplaced) {
  write("a.txt", "a");
  write("b.txt", "b");
  get_project_state().set_project_files({"a.txt", "b.txt"});
  issue() = {{"files", {"a.txt"}}, {"dev_time", 5}, {"user_lists", {{"focus", {"**"}}, {"ignore", Json::array()}}}};
  _accept_proposal({{"text", "p"}, {"modify_files", {"b.txt", "new.txt"}}, {"context_files", {"a.txt"}}});
  EXPECT_EQ(issue()["files"], Json::array({"a.txt", "b.txt"}));
  EXPECT_TRUE(issue()["dev_time"].is_null());
  EXPECT_EQ(issue()["proposal"]["text"], "p");
}

class CliDirectives : public GoalFixture {
 protected:
  // Installs both the CLI options and the issue before merging, because the merge reads both.
  void merge(Json options, Json goal_issue) {
    get_state().cli_options = std::move(options);
    issue() = std::move(goal_issue);
    merge_cli_directives_into_issue();
  }
};

TEST_F(CliDirectives, ReportInTableOrderWithLevelsAsWritten) {
  // The report follows a fixed order rather than the order the options were given. A false flag
  // prints as "=false", and the thinking level prints in lower case but is stored as written. CLI
  // focus entries are appended after the goal's own.
  merge({{"goal", "g.md"}, {"full_auto", true}, {"focus", {"src", "tests"}}, {"thinking", "MAX"}, {"no_test", false}},
        {{"directives", Json::array()}, {"focus", {"lib"}}});
  EXPECT_EQ(printed(), std::vector<std::string>{"yellow|\nApplied CLI directives: --full-auto, --no-test=false, "
                                                "thinking=max, focus appended: src, tests"});
  EXPECT_EQ(issue()["focus"], Json::array({"lib", "src", "tests"}));
  EXPECT_EQ(issue()["thinking"], "MAX");
  EXPECT_EQ(issue()["no_test"], false);
}

TEST_F(CliDirectives, GoalDirectivesWinAndOnlyTheFirstGoalGetsThem) {
  // The goal's own #FOCUS, matched regardless of case, keeps the CLI focus out, and the goal's
  // build stays true. The second merge in this test shows that the CLI directives reach only the
  // first goal of the session.
  merge({{"goal", "g.md"}, {"focus", {"tests"}}, {"no_build", true}, {"yolo", true}},
        {{"directives", {"#FOCUS(lib)", "#build"}}, {"focus", {"lib"}}, {"build", true}});
  EXPECT_EQ(printed(), std::vector<std::string>{"yellow|\nApplied CLI directives: --no-build, --yolo"});
  EXPECT_EQ(issue()["focus"], Json::array({"lib"}));
  EXPECT_EQ(issue()["build"], true);

  issue() = {{"directives", Json::array()}};
  merge_cli_directives_into_issue();  // a goal typed later in the same session
  EXPECT_FALSE(issue().contains("yolo"));
  EXPECT_TRUE(printed().empty());

  merge({{"focus", {"x"}}}, {{"directives", Json::array()}});  // no goal file
  EXPECT_FALSE(issue().contains("focus"));
}

TEST_F(CliDirectives, ABadIssueValueStopsTheMergeWithoutALine) {
  // The null focus in the issue stops the merge partway. full_auto, applied before focus, remains
  // set, but ignore never arrives. The failure is logged and no summary line is printed.
  merge({{"goal", "g.md"}, {"full_auto", true}, {"focus", {"x"}}, {"ignore", {"y"}}},
        {{"directives", Json::array()}, {"focus", nullptr}});
  EXPECT_TRUE(printed().empty());
  EXPECT_EQ(issue()["full_auto"], true);
  EXPECT_FALSE(issue().contains("ignore"));
  EXPECT_TRUE(logged_containing("Error merging CLI directives"));
}

}  // namespace
}  // namespace zemble::testing
