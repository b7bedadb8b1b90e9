// list_folder: one folder level with summaries, the window, ignore files, and the project boundary.
#include "zemble/ai/tools/list_folder.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "unit/tools/tool_fixture.hpp"
#include "zemble/support/task.hpp"

namespace zemble::testing {
namespace {

// ListFolder adds a list helper that runs the tool to completion, and a writer for the summaries
// database that the tool reads summaries from.
class ListFolder : public ToolProject {
 protected:
  // The default window of 1 to 500 gives the plain "Listing of" header when every entry fits.
  // WindowOverALargeFolder shows the "Listing entries" header once there are more entries than the
  // window holds.
  std::string list(const std::string& folder, long long start = 1, long long end = 500) {
    return run_until_complete(ai::tools::list_folder(folder, start, end));
  }
  // Folder keys carry a trailing slash, as in "src/lib/", and file keys do not. Paths and texts
  // are pasted into the SQL as they stand, so they must not contain a single quote.
  void summaries(const std::vector<std::pair<std::string, std::string>>& files,
                 const std::vector<std::pair<std::string, std::string>>& folders) {
    // sqlite3_open does not create missing parent folders, so .zemble has to exist first.
    fs::create_directories(root_ / ".zemble");
    sqlite3* db = nullptr;
    // An ASSERT failure here returns from this helper only, and the test goes on.
    ASSERT_EQ(sqlite3_open((root_ / ".zemble/summaries.db").c_str(), &db), SQLITE_OK);
    auto exec = [&](const std::string& sql) {
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    };
    exec("CREATE TABLE file_summaries (rel_path TEXT PRIMARY KEY, short_summary TEXT)");
    exec("CREATE TABLE folder_summaries (rel_path TEXT PRIMARY KEY, summary TEXT)");
    for (const auto& [p, s] : files)
      exec("INSERT INTO file_summaries VALUES ('" + p + "', '" + s + "')");
    for (const auto& [p, s] : folders)
      exec("INSERT INTO folder_summaries VALUES ('" + p + "', '" + s + "')");
    // The database is closed before any listing, so the tool opens the file on its own.
    sqlite3_close(db);
  }
};

// Folders come before files, summaries follow " - ", entries matched by an ignore file are hidden,
// and a listed ignore file that does not exist is skipped without error.
TEST_F(ListFolder, FoldersFirstWithSummariesAndIgnoredEntriesLeftOut) {
  fs::create_directories(root_ / "src/Build");
  fs::create_directories(root_ / "src/lib");
  write("src/README.md", "");
  write("src/main.py", "");
  write("src/.env", "");
  write(".zembleignore", "# secrets\n.env\n");
  get_project_state().project_config = Json{{"ignore_files", {".zembleignore", "missing-ignore"}}};
  // Only main.py and lib/ get summaries, so README.md and Build/ are listed bare.
  summaries({{"src/main.py", "Program entry"}}, {{"src/lib/", "Shared utilities"}});

  // Build/ sorts before lib/ because uppercase letters order before lowercase ones. The last entry
  // has no trailing newline.
  EXPECT_EQ(list("src"),
            "Listing of src/: \n- Build/\n- lib/ - Shared utilities\n- README.md\n- main.py - "
            "Program entry");
  EXPECT_EQ(list("src//"), list("src"));
  // The window is 1-based and inclusive, so 2 to 3 shows the second and third of the four entries.
  EXPECT_EQ(list("src", 2, 3),
            "Listing entries 2 to 3 of src/: \n- lib/ - Shared utilities\n- README.md");
  // An end past the total is clamped, and the header reports the clamped end, 4, not 100.
  EXPECT_EQ(list("src", 3, 100),
            "Listing entries 3 to 4 of src/: \n- README.md\n- main.py - Program entry");
  EXPECT_EQ(list("src", 4, 4), "Listing entries 4 to 4 of src/: \n- main.py - Program entry");
  EXPECT_EQ(list("src", 5), "Error: 'start' (5) exceeds total entries (4).");
  // The end-before-start check fires even for a folder that does not exist, so it runs before the
  // folder is looked up.
  EXPECT_EQ(list("nowhere", 3, 1), "Error: 'end' (1) cannot be less than 'start' (3).");
  const auto lines = logs();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "info [TOOL] list_folder(src, 2, 3)"),
            lines.end());
}

TEST_F(ListFolder, HeadersOrderAndEntryKinds) {
  fs::create_directories(root_ / "empty");
  write("names/Zeta", "");
  write("names/alpha", "");
  write("names/Beta", "");
  write("names/aa", "");
  fs::create_directories(root_ / "names/zz");
  // A symlink to a folder is listed with a slash among the folders. A dangling link is listed as a
  // plain entry.
  fs::create_symlink(root_ / "empty", root_ / "names/dirlink");
  fs::create_symlink(root_ / "gone", root_ / "names/dangling");
  write("file.txt", "");
  fs::create_symlink(root_ / "gone", root_ / "dangling_dir");

  EXPECT_EQ(list("empty"), "Listing of empty/: \n");
  // An empty folder has 0 entries, so any start above 1 is refused.
  EXPECT_EQ(list("empty", 2), "Error: 'start' (2) exceeds total entries (0).");
  // A negative start is raised to 1 before the window is applied.
  EXPECT_EQ(list("names", -4, 2), "Listing entries 1 to 2 of names/: \n- dirlink/\n- zz/");
  // After start is raised to 1, an end of 0 is less than it and is reported with the raised start.
  EXPECT_EQ(list("names", -4, 0), "Error: 'end' (0) cannot be less than 'start' (1).");
  // Folders dirlink/ and zz/ come first, then files in byte order: "Beta" and "Zeta" before "aa",
  // "alpha" and "dangling".
  EXPECT_EQ(list("names"),
            "Listing of names/: \n- dirlink/\n- zz/\n- Beta\n- Zeta\n- aa\n- alpha\n- dangling");
  EXPECT_EQ(list("."), "Listing of ./: \n- empty/\n- names/\n- dangling_dir\n- file.txt");
  // An empty folder name lists the project root, and the header then reads "/".
  EXPECT_EQ(list(""), "Listing of /: \n- empty/\n- names/\n- dangling_dir\n- file.txt");
  EXPECT_EQ(list("file.txt"), "Error: 'file.txt' is not a directory.");
  EXPECT_EQ(list("missing"), "Error: Directory 'missing' does not exist.");
  // A link whose target is gone counts as missing, not as a non-directory.
  EXPECT_EQ(list("dangling_dir"), "Error: Directory 'dangling_dir' does not exist.");
}

TEST_F(ListFolder, WindowOverALargeFolder) {
  for (int i = 0; i < 600; ++i) write("big/f" + std::to_string(1000 + i), "");
  const std::string first = list("big");
  // Without arguments, the 600 entries f1000 to f1599 are cut to the first 500.
  EXPECT_EQ(first.rfind("Listing entries 1 to 500 of big/: \n- f1000\n", 0), 0u);
  // One header newline plus 499 separators between 500 entries gives 500 newlines.
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 500);
  const std::string rest = list("big", 501, 600);
  EXPECT_EQ(rest.rfind("Listing entries 501 to 600 of big/: \n- f1500\n", 0), 0u);
  // The default end stays 500 when only start is given, so start 501 is refused.
  EXPECT_EQ(list("big", 501), "Error: 'end' (500) cannot be less than 'start' (501).");
}

// An ignore file that turns out to be a folder fails the whole listing, and the error names it.
TEST_F(ListFolder, IgnoreFileThatIsAFolderIsAFailure) {
  write("a.py", "");
  fs::create_directories(root_ / ".gitignore");
  get_project_state().project_config = Json{{"ignore_files", {".gitignore"}}};
  const std::string out = list(".");
  EXPECT_EQ(out.rfind("Error: Cannot list '.': ", 0), 0u) << out;
  EXPECT_NE(out.find(".gitignore"), std::string::npos) << out;
}

TEST_F(ListFolder, MultiLineSummaryIsKept) {
  write("a.py", "");
  summaries({{"a.py", "first\nsecond"}}, {});
  // A summary is printed as stored, newline included. .zemble/ itself, created by summaries, is
  // not hidden.
  EXPECT_EQ(list("."), "Listing of ./: \n- .zemble/\n- a.py - first\nsecond");
}

// The project boundary is judged on resolved paths. A link leading outside is refused, and one
// that stays inside is listed.
TEST_F(ListFolder, FoldersOutsideTheProjectAreRefused) {
  write(outside_ / "secret.txt", "");
  fs::create_symlink(outside_, root_ / "out_link");
  fs::create_directories(root_ / "inside");
  fs::create_symlink(root_ / "inside", root_ / "in_link");
  // "inside/../.." resolves to the folder above the root, so it is refused like "..".
  const std::vector<std::string> refused = {"../outside", outside_.string(), "out_link", "/",
                                            "..",         "inside/../.."};
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    EXPECT_EQ(list(path), "Error: Directory '" + path + "' is outside the project root.");
  }
  EXPECT_EQ(list("in_link"), "Listing of in_link/: \n");
  // An absolute path equal to the root is accepted.
  EXPECT_EQ(list(root_.string()).rfind("Listing of ", 0), 0u);
}

}  // namespace
}  // namespace zemble::testing
