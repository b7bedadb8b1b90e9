/*
 * Tests the text tree drawn from a path list, with optional summaries from SummaryMaps. render
 * dedupes the paths and calls _render_tree directly with the given maps, so most cases need no
 * database. build_tree is then checked to give the same lines when it reads those summaries from
 * the database. In the full view, file and folder lines get ": summary". In the folders-only view,
 * each folder shows a count of its direct files and its summary in parentheses.
 */
#include <gtest/gtest.h>

#include "temp_project.hpp"
#include "zemble/codebase.hpp"

namespace zemble {
namespace {

using List = std::vector<std::string>;

// Appends "\n" after every line, the last included, matching the expected strings.
std::string joined(const List& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string render(const List& paths, bool folders_only, const SummaryMaps& maps = {},
                   bool include_summaries = true) {
  return joined(_render_tree(_dedupe_preserve_order(paths), folders_only, include_summaries, maps));
}

// src/app.py appears twice; the tree draws it once.
const List kExamplePaths = {"src/app.py", "README.md", "src/lib/util.py", "docs/guide.md", "src/app.py"};
// The first map holds file summaries, the second folder summaries; src/lib/'s empty summary draws
// nothing after its name.
const SummaryMaps kExampleMaps = {
    {{"README.md", "Project overview.\nUsage notes."}, {"src/app.py", "Entry point"}},
    {{"src/", "Application code"}, {"src/lib/", ""}}};

TEST(TreeOutline, FullViewExample) {
  // README.md's two-line summary is flattened to one line, and paths with no summary get no colon.
  EXPECT_EQ(render(kExamplePaths, false, kExampleMaps),
            "./\n"
            "├── README.md: Project overview. Usage notes.\n"
            "├── docs/\n"
            "│   └── guide.md\n"
            "└── src/\n"
            "    ├── app.py: Entry point\n"
            "    └── lib/\n"
            "        └── util.py\n");
}

TEST(TreeOutline, FoldersOnlyExamples) {
  EXPECT_EQ(render(kExamplePaths, true, kExampleMaps),
            "./\n"
            "├── 1 file\n"
            "├── docs/\n"
            "│   └── 1 file\n"
            "└── src/ (Application code)\n"
            "    ├── 1 file\n"
            "    └── lib/\n"
            "        └── 1 file\n");
  // A folder with no direct files, the root included, still shows "0 files"; a count of one uses
  // "file".
  EXPECT_EQ(render({"a/b/c.txt"}, true),
            "./\n"
            "├── 0 files\n"
            "└── a/\n"
            "    ├── 0 files\n"
            "    └── b/\n"
            "        └── 1 file\n");
  EXPECT_EQ(render({"main.py"}, true), "./\n└── 1 file\n");
  EXPECT_EQ(render({"main.py"}, false), "./\n└── main.py\n");
}

TEST(TreeOutline, OrderAndLiteralPieces) {
  // Here the entries come out in byte order of their names, so ".env" precedes "Makefile", which
  // precedes "_u" and "a_b".
  EXPECT_EQ(render({"docs/x", "build/y", "Makefile", "_u", "a_b", ".env"}, false),
            "./\n├── .env\n├── Makefile\n├── _u\n├── a_b\n├── build/\n│   └── y\n└── docs/\n    └── x\n");
  // "a" is a file and a folder at once: drawn once, as a folder, looked up under "a/".
  SummaryMaps maps{{{"a", "file summary"}, {"a/", "as folder"}}, {}};
  EXPECT_EQ(render({"a", "a/b"}, false, maps), "./\n└── a/: as folder\n    └── b\n");
  EXPECT_EQ(render({"a", "a/b"}, true), "./\n├── 1 file\n└── a/\n    └── 1 file\n");
  // Paths are not normalised. "./x" makes a folder "./", the empty step in "a//b" is drawn as "/",
  // and "t/" gives an empty-named entry.
  EXPECT_EQ(render({"a//b", "./x", "t/"}, false),
            "./\n├── ./\n│   └── x\n├── a/\n│   └── /\n│       └── b\n└── t/\n    └── \n");
}

TEST(TreeOutline, SummariesOnlyWhenAskedAndOnlyOfTheirView) {
  SummaryMaps maps{{{"src/a.py", "file"}}, {{"src/", "folder"}}};
  // With include_summaries false no summary is drawn, even when the maps have one.
  EXPECT_EQ(render({"src/a.py"}, false, maps, false), "./\n└── src/\n    └── a.py\n");
  EXPECT_EQ(render({"src/a.py"}, false, maps), "./\n└── src/\n    └── a.py: file\n");
  // The folders-only view shows only folder summaries, and the full view in the line above only
  // the file summary.
  EXPECT_EQ(render({"src/a.py"}, true, maps), "./\n├── 0 files\n└── src/ (folder)\n    └── 1 file\n");
}

TEST(TreeOutline, BuildTreeReadsTheStoredSummaries) {
  testing::TempProject project;
  // An empty path list gives no lines and does not create the database.
  EXPECT_TRUE(run_until_complete(build_tree({}, false, true)).empty());
  EXPECT_FALSE(std::filesystem::exists(project.db_path()));
  project.add_file_row("README.md", "Project overview.\nUsage notes.");
  project.add_file_row("src/app.py", "Entry point");
  project.add_folder_row("src/", "Application code");
  // A whitespace-only folder summary must draw like the empty one in kExampleMaps for the outputs
  // below to match.
  project.add_folder_row("src/lib/", " \n ");
  project.close_db();
  EXPECT_EQ(joined(run_until_complete(build_tree(kExamplePaths, false, true))),
            render(kExamplePaths, false, kExampleMaps));
  EXPECT_EQ(joined(run_until_complete(build_tree(kExamplePaths, true, true))),
            render(kExamplePaths, true, kExampleMaps));
  EXPECT_EQ(joined(run_until_complete(build_tree(kExamplePaths, false, false))),
            render(kExamplePaths, false, {}, false));
}

}  // namespace
}  // namespace zemble
