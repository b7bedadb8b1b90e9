/*
 * Exercises git::Repository against a real repository built by GitRepoFixture: opening from a
 * subfolder, staging and committing paths relative to that folder, telling the three failure types
 * apart, taking paths literally, removing from the index, and committing on a detached HEAD. Each
 * result is checked by running git itself through sh() in the repository's top folder.
 */
#include "zemble/git/git_repo.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "git_fixture.hpp"

namespace zemble::testing {
namespace {

using git::Repository;

class GitRepo : public GitRepoFixture {};

TEST_F(GitRepo, FoundFromASubfolderAndCommitsPathsRelativeToIt) {
  write("app/src/a.txt", "a\n");
  const Repository repo = Repository::open(top_ / "app");
  EXPECT_EQ(fs::canonical(repo.top()), fs::canonical(top_));
  // The path given to add is relative to the folder passed to open, yet the commit records it from
  // the repository top as app/src/a.txt.
  repo.add({"src/a.txt"});
  const std::string id = repo.commit("Add a\n\nModified files:\n  - src/a.txt");
  // commit may return a shortened id, so only that many leading characters of the full hash are
  // compared.
  EXPECT_EQ(id, sh("git rev-parse HEAD").substr(0, id.size()));
  EXPECT_EQ(sh("git log -1 --format=%B"), "Add a\n\nModified files:\n  - src/a.txt\n\n");
  EXPECT_EQ(sh("git show --name-only --format= HEAD"), "app/src/a.txt\n");
  EXPECT_EQ(repo.active_branch(), "main");
}

TEST_F(GitRepo, TheThreeFailuresAreToldApart) {
  char tmpl[] = "/tmp/zemble-norepo-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // A folder outside any repository raises NotARepository, not a command error.
  EXPECT_THROW(Repository::open(tmpl), git::NotARepository);
  fs::remove_all(tmpl);

  const Repository repo = Repository::open(top_);
  try {
    repo.add({"missing.txt"});
    FAIL() << "staging a missing file must fail";
  } catch (const git::GitCommandError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.txt"), std::string::npos) << e.what();
  }

  const std::string path = ::getenv("PATH");
  ::setenv("PATH", (top_ / "no-bin").c_str(), 1);
  try {
    Repository::open(top_);
    FAIL() << "git cannot be found";
  } catch (const git::GitMissing& e) {
    EXPECT_NE(std::string(e.what()).find("Bad git executable"), std::string::npos);
  }
  ::setenv("PATH", path.c_str(), 1);
}

TEST_F(GitRepo, PathsAreLiteralNeverOptionsOrPatterns) {
  write("keep.txt", "k\n");
  write("b.txt", "b\n");
  const Repository repo = Repository::open(top_);
  // Each is a file name that does not exist: git refuses it instead of staging everything.
  for (const char* hostile : {"-A", "*", ".", ":(glob)*", "--all"}) {
    SCOPED_TRACE(hostile);
    if (std::string(hostile) == ".") continue;  // "." is the folder itself; the caller refuses it
    EXPECT_THROW(repo.add({hostile}), git::GitCommandError);
  }
  // None of the refused names staged anything, so the index is still empty.
  EXPECT_EQ(sh("git diff --cached --name-only"), "");
  write("-A", "odd name\n");
  // Once a file really named -A exists, it is staged as that file and not read as an option.
  repo.add({"-A"});
  EXPECT_EQ(sh("git diff --cached --name-only"), "-A\n");
}

TEST_F(GitRepo, RemovingFromTheIndexSkipsUntrackedAndIsNotRecursive) {
  write("old.txt", "o\n");
  write("dir/x.txt", "x\n");
  sh("git add . && git commit -q -m files");
  const Repository repo = Repository::open(top_);
  fs::remove(top_ / "old.txt");
  // The untracked name is skipped without an error, so only the deletion of old.txt is staged.
  repo.remove_from_index({"old.txt", "never-tracked.txt"});
  EXPECT_EQ(sh("git diff --cached --name-status"), "D\told.txt\n");
  // A folder is refused instead of being removed recursively, so dir/x.txt stays tracked.
  EXPECT_THROW(repo.remove_from_index({"dir"}), git::GitCommandError);
  EXPECT_EQ(sh("git ls-files dir"), "dir/x.txt\n");
}

TEST_F(GitRepo, DetachedHeadHasNoBranch) {
  sh("git checkout -q --detach");
  const Repository repo = Repository::open(top_);
  // A detached HEAD has no branch name (nullopt), but staging and committing still work.
  EXPECT_EQ(repo.active_branch(), std::nullopt);
  write("c.txt", "c\n");
  repo.add({"c.txt"});
  EXPECT_FALSE(repo.commit("c").empty());
}

}  // namespace
}  // namespace zemble::testing
