/*
 * Tests gen_project_files_list, which walks a project root and returns file paths relative to it,
 * filtered by the listed ignore files in gitignore syntax. It also tests set_project_files and
 * refresh_project_files, which store that list in the project state using the configured
 * ignore_files. The FileSet fixture moves into the temporary project before each test because
 * ignore files are read relative to the working directory, and it restores the old directory
 * afterwards. Most checks sort the result first, so only the walk-order test depends on the order
 * the walk produces.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "temp_project.hpp"
#include "zemble/codebase.hpp"
#include "zemble/state.hpp"

namespace zemble {
namespace {

namespace fs = std::filesystem;
using testing::TempProject;
using List = std::vector<std::string>;

// Takes a copy and returns it sorted, so comparisons do not depend on walk order.
List sorted(List v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The ignore files are read from the working directory, so each test runs there.
class FileSet : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(project_.root());
  }
  void TearDown() override { fs::current_path(old_cwd_); }
  // Both nullopt and an empty list are accepted; the first test expects the same result from each.
  List walk(const std::optional<List>& ignore_files = std::nullopt) {
    return sorted(gen_project_files_list(project_.root(), ignore_files));
  }
  TempProject project_;
  fs::path old_cwd_;
};

TEST_F(FileSet, WithoutIgnoreFilesEveryFileIsListed) {
  project_.write("src/app.py");
  project_.write("README.md");
  // An empty folder adds nothing, since only files are listed.
  fs::create_directories(project_.root() / "empty");
  List all = {"README.md", "src/app.py"};
  EXPECT_EQ(walk(), all);
  EXPECT_EQ(walk(List{}), all);
  EXPECT_EQ(walk(List{"missing.ignore"}), all);  // a missing ignore file is passed over
}

TEST_F(FileSet, GitDataIsNeverListed) {
  project_.write(".git/HEAD");
  project_.write(".git/objects/ab/cdef");
  project_.write("sub/.git/config");  // a nested repository
  project_.write("mod/.git", "gitdir: ../.git/modules/mod\n");  // a submodule's link file
  project_.write("mod/a.c");
  project_.write(".gitignore", "*.o\n");
  project_.write(".github/ci.yml");
  project_.write("sub/x.git");
  // reopen tries to un-ignore .git; the second walk shows this has no effect.
  project_.write("reopen", "!.git/\n!.git\n");
  List expected = {".github/ci.yml", ".gitignore", "mod/a.c", "reopen", "sub/x.git"};
  EXPECT_EQ(walk(), expected);
  EXPECT_EQ(walk(List{"reopen"}), expected);
}

TEST_F(FileSet, FolderGlobsPruneAsGitsWalkDoes) {
  project_.write("x/a");
  project_.write("x/keep");
  project_.write("x/sub/b");
  project_.write("y/a");
  project_.write("ign", "x/**\n!x/keep\ny/*\n");
  // "x/**" matches everything below x but not x itself, so "!x/keep" brings keep back.
  EXPECT_EQ(walk(List{"ign"}), (List{"ign", "x/keep"}));
}

TEST_F(FileSet, IgnoreFilesApplyInListOrder) {
  project_.write("build/out.o");
  project_.write("src/build/x.o");
  project_.write("src/build.txt");
  project_.write("tools/build");  // a file named build stays
  project_.write("a.log");
  project_.write("keep.log");
  project_.write("logs/keep.txt");
  project_.write("logs/x.txt");
  // The \r\n after *.log checks CRLF handling; build/ and logs/ match only folders, so tools/build
  // and src/build.txt stay.
  project_.write("first", "build/\n*.log\r\nlogs/\n");
  project_.write("second", "!keep.log\n!logs/keep.txt\n");
  // first hides keep.log and logs/, then second reopens keep.log; logs/keep.txt stays out because
  // its folder was ignored.
  EXPECT_EQ(walk(List{"first", "second"}),
            (List{"first", "keep.log", "second", "src/build.txt", "tools/build"}));
  // Opposite order: the negation comes first and is overridden.
  EXPECT_EQ(walk(List{"second", "first"}), (List{"first", "second", "src/build.txt", "tools/build"}));
}

TEST_F(FileSet, AFolderNamedAsIgnoreFileFailsTheWalk) {
  project_.write("dir/x");
  // A folder given as an ignore file and a root that does not exist each make the walk throw.
  EXPECT_THROW(gen_project_files_list(project_.root(), List{"dir"}), ZembleError);
  EXPECT_THROW(gen_project_files_list(project_.root() / "nothing"), ZembleError);
}

TEST_F(FileSet, RootSpellingsGiveTheSameList) {
  project_.write("a/b.txt");
  project_.write("c.txt");
  List expected = walk();
  // Relative, dot-dot and trailing-slash spellings of the root; since the fixture's working
  // directory is the root, . and ./ name it too.
  for (fs::path root : {fs::path("."), fs::path("./"), project_.root() / "a" / "..",
                        fs::path(project_.root().string() + "/")}) {
    SCOPED_TRACE(root.string());
    EXPECT_EQ(sorted(gen_project_files_list(root)), expected);
  }
}

TEST_F(FileSet, FilesComeBeforeSubfoldersAndSubfoldersLastFoundFirst) {
  project_.write("x/1");
  project_.write("y/2");
  project_.write("top");
  List got = gen_project_files_list(project_.root());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "top");
  // The folders are walked in the reverse of their listing order.
  List order;
  // Rebuilds the directory listing order to learn which folder the walk should visit first.
  for (auto& e : fs::directory_iterator(project_.root()))
    if (e.is_directory()) order.push_back(e.path().filename().string());
  std::reverse(order.begin(), order.end());
  // Only the first character is compared: folders x and y each hold one file, so got[1] starts
  // with the name of the folder walked first.
  EXPECT_EQ(got[1].substr(0, 1), order[0]);
}

TEST_F(FileSet, SymbolicLinksAreFollowedInsideTheRootOnly) {
  project_.write("real/f.txt");
  project_.write("file.txt");
  // alias and link.txt point inside the root and are listed under their own names. dangling, self,
  // real/loop, out and out.txt are all left out of the list.
  fs::create_symlink(project_.root() / "real", project_.root() / "alias");
  fs::create_symlink(project_.root() / "file.txt", project_.root() / "link.txt");
  fs::create_symlink(project_.root() / "gone", project_.root() / "dangling");
  fs::create_symlink(project_.root(), project_.root() / "real" / "loop");   // back to an ancestor
  fs::create_symlink(project_.root() / "self", project_.root() / "self");   // a link to itself
  TempProject outside;
  outside.write("secret.txt");
  fs::create_symlink(outside.root(), project_.root() / "out");
  fs::create_symlink(outside.root() / "secret.txt", project_.root() / "out.txt");
  EXPECT_EQ(walk(), (List{"alias/f.txt", "file.txt", "link.txt", "real/f.txt"}));
  // Two folders linking to each other: each is walked once more below the other, no further.
  project_.write("m/f");
  project_.write("n/g");
  fs::create_symlink(project_.root() / "n", project_.root() / "m" / "to_n");
  fs::create_symlink(project_.root() / "m", project_.root() / "n" / "to_m");
  EXPECT_EQ(walk(), (List{"alias/f.txt", "file.txt", "link.txt", "m/f", "m/to_n/g", "n/g", "n/to_m/f",
                          "real/f.txt"}));
}

TEST_F(FileSet, BackslashNamesAreMatchedAsSeparators) {
  // A file name containing a backslash. With ign's a/ pattern it is treated as inside folder a and
  // hidden; without ignore files it is listed with its name unchanged.
  project_.write("a\\b.txt");
  project_.write("c.txt");
  project_.write("ign", "a/\n");
  EXPECT_EQ(walk(List{"ign"}), (List{"c.txt", "ign"}));
  EXPECT_EQ(walk(), (List{"a\\b.txt", "c.txt", "ign"}));
}

TEST_F(FileSet, SetProjectFilesReadsTheConfiguration) {
  project_.write(".zembleignore", "*.o\n");
  project_.write("a.o");
  project_.write("b.c");
  // Reads the stored list through get_project_state and sorts it.
  auto files = [] { return sorted(*get_project_state().project_files()); };
  get_project_state().project_config = Json{{"ignore_files", {".zembleignore"}}};
  set_project_files();
  EXPECT_EQ(files(), (List{".zembleignore", "b.c"}));
  // A null ignore_files and having no config at all both mean that no ignore files are used.
  get_project_state().project_config = Json{{"ignore_files", nullptr}};
  set_project_files();
  EXPECT_EQ(files(), (List{".zembleignore", "a.o", "b.c"}));
  get_project_state().project_config.reset();
  set_project_files();
  EXPECT_EQ(files(), (List{".zembleignore", "a.o", "b.c"}));
  // A failed walk leaves the list as it was.
  get_project_state().project_config = Json{{"ignore_files", {"."}}};
  // The path . names the root folder itself, so the walk throws and set_project_files is expected
  // to keep the previous list.
  EXPECT_THROW(set_project_files(), ZembleError);
  EXPECT_EQ(files(), (List{".zembleignore", "a.o", "b.c"}));
}

TEST_F(FileSet, RefreshRunsInAWorker) {
  project_.write("only.txt");
  run_until_complete(refresh_project_files());
  EXPECT_EQ(*get_project_state().project_files(), List{"only.txt"});
}

}  // namespace
}  // namespace zemble
