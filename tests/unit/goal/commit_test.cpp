// The automatic commit against a real repository.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "goal_fixture.hpp"

namespace zemble::testing {
namespace {

using namespace goal_driver;

// One entry of the issue's deltas list, in the shape run_auto_commit reads.
Json delta(const char* path, const char* explanation, bool deleted) {
  return {{"filepath", path}, {"explanation", explanation}, {"deleted", deleted}};
}

class GoalCommit : public GoalFixture {
 protected:
  void SetUp() override {
    GoalFixture::SetUp();
    for (auto [k, v] : {std::pair{"GIT_AUTHOR_NAME", "Test"}, {"GIT_AUTHOR_EMAIL", "test@example.org"},
                        {"GIT_COMMITTER_NAME", "Test"}, {"GIT_COMMITTER_EMAIL", "test@example.org"},
                        {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}})
      ::setenv(k, v, 1);
    // The project is a subfolder of the repository.
    top_ = root_.parent_path();
    // The shell line writes into project/, which is root_, so the first commit tracks old.txt and
    // keep.txt under that prefix.
    sh("git init -q -b main . && echo old > project/old.txt && echo keep > project/keep.txt && git add . && "
       "git commit -q -m init");
  }
  std::string sh(const std::string& line) {
    const std::string cmd = "cd '" + top_.string() + "' && " + line;
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    std::string out;
    std::array<char, 512> buf{};
    while (p && std::fgets(buf.data(), buf.size(), p.get())) out += buf.data();
    return out;
  }
  // Replaces the issue with these deltas plus any extra keys, such as commit or no_commit, then
  // runs the commit to completion.
  void commit_with(Json deltas, Json extra = Json::object()) {
    issue() = {{"goal", "g"}, {"deltas", std::move(deltas)}};
    for (auto& [k, v] : extra.items()) issue()[k] = v;
    run_until_complete(run_auto_commit());
  }
  fs::path top_;
};

TEST_F(GoalCommit, CommitsChangedAndDeletedFilesWithTheMessage) {
  write("hello.sh", "echo hi\n");
  fs::remove(root_ / "old.txt");
  // One new file and one deleted file in a single commit.
  commit_with(Json::array({delta("hello.sh", "Prints a greeting.\n\nRun it with sh.", false),
                           delta("old.txt", "", true)}),
              {{"commit", true}});
  EXPECT_EQ(printed(), std::vector<std::string>{"green|\nChanges committed to branch 'main'."});
  // Each modified file is listed with its explanation indented beneath it, and the explanation's
  // blank line becomes an indent-only line. Deleted files follow in their own section.
  EXPECT_EQ(sh("git log -1 --format=%B"),
            "Add a hello script\n\nModified files:\n  - hello.sh\n    Prints a greeting.\n    \n    Run it with "
            "sh.\n\nDeleted files:\n  - old.txt\n\n");
  // Paths are recorded from the repository top, under project/.
  EXPECT_EQ(sh("git show --name-status --format= HEAD"), "A\tproject/hello.sh\nD\tproject/old.txt\n");
}

TEST_F(GoalCommit, WhenItCommitsAtAll) {
  struct Case {
    const char* name;
    Json extra;
    Json config;
    Json deltas;
    std::vector<std::string> out;
  };
  const Json one = Json::array({delta("keep.txt", "x", false)});
  // no_commit beats both the commit key and auto_commit. auto_commit off with no commit key
  // commits nothing silently. An empty delta list commits nothing even with auto_commit on.
  const Case cases[] = {
      {"no-commit wins", {{"commit", true}, {"no_commit", true}}, {{"auto_commit", true}}, one,
       {"yellow|\nno-commit directive detected, skipping commit."}},
      {"not asked", Json::object(), {{"auto_commit", false}}, one, {}},
      {"no deltas", Json::object(), {{"auto_commit", true}}, Json::array(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // keep.txt gets new content in each case, so a change is there to commit if the decision
    // allowed it.
    write("keep.txt", c.name);
    get_project_state().project_config = c.config;
    commit_with(c.deltas, c.extra);
    EXPECT_EQ(printed(), c.out);
    EXPECT_EQ(sh("git log --format=%s"), "init\n");
  }
}

TEST_F(GoalCommit, HostilePathsStageNothingOutsideTheProject) {
  write("ok.txt", "ok\n");
  write("-A", "a file, not an option\n");
  fs::create_directories(top_ / "sibling");
  std::ofstream(top_ / "sibling/x") << "x";
  std::ofstream(top_ / "outside.txt") << "o";
  fs::create_symlink(top_ / "outside.txt", root_ / "link.txt");
  fs::remove(root_ / "keep.txt");
  // keep.txt is marked deleted, but a folder now stands at its path.
  fs::create_directories(root_ / "keep.txt");  // "deleted" but something is there again
  commit_with(Json::array({delta("../outside.txt", "e", false), delta("-A", "e", false), delta(".git/config", "e", false),
                           delta(".zemble/x", "e", false), delta("link.txt", "e", false), delta("", "e", false),
                           delta("keep.txt", "e", true), delta("../sibling", "e", true), delta("ok.txt", "fine", false)}),
              {{"commit", true}});
  const auto out = printed();
  EXPECT_TRUE(has(out, "green|\nChanges committed to branch 'main'."));
  // Only -A and ok.txt are committed. Paths leaving the project, inside .git or .zemble, through a
  // symlink, the empty path, and a deleted path that exists again are all left out.
  EXPECT_EQ(sh("git show --name-status --format= HEAD"), "A\tproject/-A\nA\tproject/ok.txt\n");
  EXPECT_EQ(sh("git log -1 --format=%B"),
            "Add a hello script\n\nModified files:\n  - -A\n    e\n  - ok.txt\n    fine\n\n");
  // A warning is printed for the path that leaves the project.
  EXPECT_TRUE(has(out, "yellow|\nNot committing '../outside.txt': it is outside the project or in a protected folder."));
}

TEST_F(GoalCommit, GitProblemsArePrintedAndNeverRaised) {
  const Json one = Json::array({delta("keep.txt", "x", false)});
  write("keep.txt", "changed\n");

  const std::string path = ::getenv("PATH");
  ::setenv("PATH", (top_ / "no-bin").c_str(), 1);
  // Git cannot be started; the failure is printed in red and nothing is raised.
  commit_with(one, {{"commit", true}});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(printed(), std::vector<std::string>{"red|\nGit executable missing or not in PATH; unable to commit."});

  // With .git moved away the folder is no repository, so the commit is skipped with a warning.
  fs::rename(top_ / ".git", top_ / "git-away");
  commit_with(one, {{"commit", true}});
  EXPECT_EQ(printed(), std::vector<std::string>{
                           "yellow|\n#commit directive found, but this is not a git repository. Skipping commit."});
  fs::rename(top_ / "git-away", top_ / ".git");

  // Staging a file that does not exist fails, which prints the error and a note that the changes
  // stay applied.
  commit_with(Json::array({delta("missing.txt", "x", false)}), {{"commit", true}});
  auto out = printed();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].starts_with("red|\nAn error occurred while committing: ")) << out[0];
  EXPECT_EQ(out[1], "yellow|Your changes have been applied but not committed.");

  // A delta without an explanation key takes the unexpected-error path instead, and nothing is
  // committed.
  commit_with(Json::array({{{"filepath", "keep.txt"}, {"deleted", false}}}), {{"commit", true}});
  out = printed();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].starts_with("red|\nAn unexpected error occurred during auto-commit: ")) << out[0];
  EXPECT_EQ(sh("git log --format=%s"), "init\n");
}

TEST_F(GoalCommit, DetachedHeadStillReportsTheCommit) {
  sh("git checkout -q --detach");
  write("keep.txt", "changed\n");
  commit_with(Json::array({delta("keep.txt", "x", false)}), {{"commit", true}});
  const auto out = printed();
  ASSERT_EQ(out.size(), 1u);
  // On a detached HEAD there is no branch to name, so the message reports the commit itself.
  EXPECT_TRUE(out[0].starts_with("green|\nChanges committed as ")) << out[0];
  EXPECT_EQ(sh("git log -1 --format=%s"), "Add a hello script\n");
}

}  // namespace
}  // namespace zemble::testing
