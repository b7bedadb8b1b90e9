// remove_file: deletions inside the project, the checkpoint copy taken first, the refusals, and the
// deletion authorization that limits it to the plan's files.
#include "zemble/ai/tools/remove_file.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "unit/tools/tool_fixture.hpp"
#include "zemble/checkpoints.hpp"
#include "zemble/support/task.hpp"

namespace zemble::testing {
namespace {

using ai::tools::goal_deletion_authorization;
using ai::tools::remove_file;

const std::string kUnauthorized =
    "This file cannot be deleted because the plan does not specify that it should be deleted.";
std::string unsafe(const std::string& p) {
  return "Error deleting file '" + p + "': path is outside the project root or unsafe.";
}
std::string symlink(const std::string& p) {
  return "Error deleting file '" + p + "': symlinks cannot be deleted.";
}
std::string deleted(const std::string& p) { return "Successfully deleted file: " + p; }
std::string not_found(const std::string& p) { return "Error: File not found at '" + p + "'"; }

// Each test starts with a fresh checkpoint, so a deletion has somewhere to save its copy first.
class RemoveFile : public ToolProject {
 protected:
  void SetUp() override {
    ToolProject::SetUp();
    checkpoint_ = create_new_checkpoint();
  }
  // This is where the checkpoint keeps its copy of the file at project-relative path rel.
  fs::path saved(const std::string& rel) const {
    return root_ / ".zemble" / "checkpoints" / checkpoint_ / "files" / rel;
  }
  std::string checkpoint_;
};

TEST_F(RemoveFile, DeletesAfterSavingIntoTheCheckpoint) {
  write("src/a.txt", "original");
  // The reply echoes the path as given, "./src/a.txt", while the checkpoint and modified_files use
  // the normalized "src/a.txt".
  EXPECT_EQ(remove_file("./src/a.txt"), deleted("./src/a.txt"));
  EXPECT_FALSE(fs::exists(root_ / "src/a.txt"));
  EXPECT_EQ(read(saved("src/a.txt")), "original");
  EXPECT_EQ(modified_files(), std::vector<std::string>{"src/a.txt"});
  const auto lines = logs();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info [TOOL] remove_file('./src/a.txt')"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "info [TOOL] remove_file : Successfully deleted file: ./src/a.txt"),
            lines.end());

  // A second request finds nothing; the checkpoint keeps the first copy.
  EXPECT_EQ(remove_file("src/a.txt"), not_found("src/a.txt"));
  // The second request saves nothing, so the original copy is not overwritten.
  EXPECT_EQ(read(saved("src/a.txt")), "original");
  // The file is recorded once, not once per request.
  EXPECT_EQ(modified_files(), std::vector<std::string>{"src/a.txt"});
}

TEST_F(RemoveFile, DirectoriesAndMissingFilesAreNotFound) {
  fs::create_directories(root_ / "dir/inner");
  // A directory is never deleted: it gets the same reply as a missing file, and its contents stay.
  EXPECT_EQ(remove_file("dir"), not_found("dir"));
  EXPECT_TRUE(fs::is_directory(root_ / "dir/inner"));
  EXPECT_EQ(remove_file("nothing.txt"), not_found("nothing.txt"));
  EXPECT_TRUE(modified_files().empty());
}

TEST_F(RemoveFile, NothingOutsideTheProjectOrPrivateIsDeleted) {
  write(outside_ / "victim.txt", "keep");
  write("real/target.txt", "target");
  write(".git/config", "[core]");
  write(".zemble/last_goal.md", "goal");
  fs::create_symlink(outside_ / "victim.txt", root_ / "out_link.txt");
  fs::create_symlink(root_ / "real/target.txt", root_ / "in_link.txt");
  fs::create_symlink(outside_, root_ / "out_dir");
  fs::create_symlink(root_ / "real", root_ / "in_dir");
  fs::create_symlink(root_ / "missing", root_ / "dangling");
  // An absolute path is refused even when it points inside the project.
  const std::string abs_inside = (root_ / "real/target.txt").string();
  struct Case {
    std::string path, expected;
  } cases[] = {
      {"out_link.txt", symlink("out_link.txt")},
      {"in_link.txt", symlink("in_link.txt")},
      {"dangling", symlink("dangling")},
      {"out_dir/victim.txt", unsafe("out_dir/victim.txt")},
      {"../outside/victim.txt", unsafe("../outside/victim.txt")},
      {abs_inside, unsafe(abs_inside)},
      {"..", unsafe("..")},
      {".", unsafe(".")},
      {"", unsafe("")},
      {".git/config", unsafe(".git/config")},
      {".zemble/last_goal.md", unsafe(".zemble/last_goal.md")},
      {".zemble/checkpoints/" + checkpoint_ + "/checkpoint_manifest.jsonl",
       unsafe(".zemble/checkpoints/" + checkpoint_ + "/checkpoint_manifest.jsonl")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(remove_file(c.path), c.expected);
  }
  EXPECT_EQ(read(outside_ / "victim.txt"), "keep");
  EXPECT_TRUE(fs::exists(root_ / "real/target.txt"));
  EXPECT_TRUE(fs::exists(root_ / ".git/config"));
  EXPECT_TRUE(fs::exists(root_ / ".zemble/last_goal.md"));
  // Symlinks are refused whatever their target, so the link to a file inside the project also
  // stays.
  EXPECT_TRUE(fs::is_symlink(root_ / "in_link.txt"));
  // No refused request records anything.
  EXPECT_TRUE(modified_files().empty());

  // Through a linked folder that stays inside, the target file is the one deleted and recorded.
  EXPECT_EQ(remove_file("in_dir/target.txt"), deleted("in_dir/target.txt"));
  EXPECT_FALSE(fs::exists(root_ / "real/target.txt"));
  // A request through the linked folder in_dir records the resolved path real/target.txt.
  EXPECT_EQ(modified_files(), std::vector<std::string>{"real/target.txt"});
}

// An authorization scope limits deletions to its listed paths, nullopt lifts the limit, and ending
// a scope restores whatever limit came before it.
TEST_F(RemoveFile, AuthorizationLimitsDeletionsToThePlan) {
  write("a.txt", "a");
  write("sub/b.txt", "b");
  write("c.txt", "c");
  write("real/t.txt", "t");
  fs::create_symlink(root_ / "real/t.txt", root_ / "t_link.txt");
  {
    // An empty list forbids every deletion, not none.
    goal_deletion_authorization none_listed(std::vector<std::string>{});
    EXPECT_EQ(remove_file("a.txt"), kUnauthorized);
  }
  {
    // Entries are matched after normalization, so "./a.txt", "sub//b.txt" and "sub/../c.txt" name
    // a.txt, sub/b.txt and c.txt. Entries outside the project authorize nothing that can be
    // deleted.
    goal_deletion_authorization plan(std::vector<std::string>{
        "./a.txt", "sub//b.txt", "sub/../c.txt", "/etc/passwd", "../outside/x", "t_link.txt"});
    // "sub/x/../b.txt" matches the entry "sub//b.txt" even though sub/x does not exist.
    EXPECT_EQ(remove_file("sub/x/../b.txt"), deleted("sub/x/../b.txt"));
    EXPECT_EQ(remove_file("c.txt"), deleted("c.txt"));
    // Listing "t_link.txt" authorizes the file it points to.
    EXPECT_EQ(remove_file("real/t.txt"), deleted("real/t.txt"));  // listed through its link
    // The link itself stays refused as a symlink, even though it is listed.
    EXPECT_EQ(remove_file("t_link.txt"), symlink("t_link.txt"));
    {
      goal_deletion_authorization lifted(std::nullopt);
      write("free.txt", "f");
      EXPECT_EQ(remove_file("free.txt"), deleted("free.txt"));
    }
    write("free.txt", "f");
    // Once the lifted scope ends, the plan's limit applies again, so free.txt is refused.
    EXPECT_EQ(remove_file("free.txt"), kUnauthorized);
    // The limit holds on the worker threads that run the tool.
    std::string from_thread;
    // The limit is not tied to the thread that opened the scope: a plain new thread sees it too.
    std::thread([&] { from_thread = remove_file("free.txt"); }).join();
    EXPECT_EQ(from_thread, kUnauthorized);
    EXPECT_EQ(run_until_complete(run_in_worker([] { return remove_file("free.txt"); })),
              kUnauthorized);
    // A scope ended by an error brings back the limit before it.
    try {
      // The destructor runs during unwinding, so leaving the scope by an exception also restores
      // the outer limit.
      goal_deletion_authorization inner(std::nullopt);
      throw std::runtime_error("request failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(remove_file("free.txt"), kUnauthorized);
  }
  // With every scope ended there is no limit, and any file in the project may be deleted.
  EXPECT_EQ(remove_file("free.txt"), deleted("free.txt"));
  // a.txt was listed but never requested, so it remains.
  EXPECT_TRUE(fs::exists(root_ / "a.txt"));
}

// Scopes need not end in reverse order: ending an outer scope first must neither drop the inner
// limit nor leave the outer one behind.
TEST_F(RemoveFile, ScopesEndingOutOfOrderLeaveNoStaleLimit) {
  write("a.txt", "a");
  auto outer = std::make_unique<goal_deletion_authorization>(std::vector<std::string>{});
  auto inner = std::make_unique<goal_deletion_authorization>(std::vector<std::string>{"a.txt"});
  // The outer scope, which forbade everything, ends while the inner one is still open.
  outer.reset();  // another task's scope ends first
  write("b.txt", "b");
  // The inner plan is still in force, and it lists only a.txt.
  EXPECT_EQ(remove_file("b.txt"), kUnauthorized);
  inner.reset();
  // With both scopes gone, nothing of the empty outer list remains.
  EXPECT_EQ(remove_file("b.txt"), deleted("b.txt"));
}

}  // namespace
}  // namespace zemble::testing
