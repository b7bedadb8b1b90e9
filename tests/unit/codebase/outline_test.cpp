/*
 * Tests codebase_outline, which renders a markdown outline in two parts. The first is a file tree
 * under # Codebase File Structure, with each file's short summary. The second is a # Detailed File
 * Summaries section for each target file, built from its stored JSON record. TempProject rows
 * supply the summaries, and each test closes the project database before calling codebase_outline.
 */
#include <gtest/gtest.h>

#include "temp_project.hpp"
#include "zemble/codebase_outline.hpp"

namespace zemble {
namespace {

using List = std::vector<std::string>;
using Json = nlohmann::ordered_json;

TEST(CodebaseOutline, WorkedExample) {
  testing::TempProject project;
  // This row has only a short summary, so it appears in the tree but gets no detailed section,
  // because it is not a target.
  project.add_file_row("README.md", "Project overview.");
  // Blank dependencies and functions with an empty name are dropped, and a blank function summary
  // becomes No summary provided.
  Json record = Json::parse(R"({
    "summary": "Starts the server and registers its routes.",
    "dependencies": ["routing", " "],
    "functions": [{"name": "main", "summary": "Entry point."}, {"name": "", "summary": "x"},
                  {"name": "serve", "summary": "  "}],
    "num_lines": 42})");
  project.add_file_row("src/app.py", "Starts the server.", Json(record.dump()));
  project.close_db();
  // The first argument lists the tree's files and the second the targets; targets are sectioned in
  // sorted order, and one without a row gets No summary data available.
  std::string got = run_until_complete(codebase_outline({"src/app.py", "README.md"}, List{"src/app.py", "docs/missing.md"}));
  EXPECT_EQ(got,
            "# Codebase File Structure\n"
            "./\n"
            "├── README.md: Project overview.\n"
            "└── src/\n"
            "    └── app.py: Starts the server.\n"
            "\n"
            "# Detailed File Summaries\n"
            "\n"
            "## docs/missing.md\n"
            "No summary data available.\n"
            "\n"
            "## src/app.py\n"
            "\n"
            "**File Summary**:\n"
            "Starts the server and registers its routes.\n"
            "\n"
            "**Dependencies**:\n"
            "  - routing\n"
            "\n"
            "**Functions:**\n"
            "  - **main**: Entry point.\n"
            "  - **serve**: No summary provided.\n"
            "\n"
            "**Num Lines**: 42\n");
}

TEST(CodebaseOutline, SectionsForOddRecords) {
  testing::TempProject project;
  // A blank summary gives Not provided., all-blank dependencies give None specified., and
  // functions without names give None listed or all unnamed.
  project.add_file_row("a.py", "", Json(R"({"summary": " ", "dependencies": ["", " "], "functions": [{"summary": "s"}], "num_lines": 0})"));
  // Missing dependencies and functions give None listed., and a null num_lines leaves its line
  // out.
  project.add_file_row("b.py", "", Json(R"({"summary": "Multi\nline", "num_lines": null})"));
  project.close_db();
  // Duplicate targets appear once and are sorted byte-wise, so B.py comes before a.py.
  std::string got = run_until_complete(codebase_outline({}, List{"b.py", "a.py", "B.py", "a.py"}));
  EXPECT_EQ(got,
            "# Codebase File Structure\n"
            "\n"
            "# Detailed File Summaries\n"
            "\n"
            "## B.py\n"
            "No summary data available.\n"
            "\n"
            "## a.py\n"
            "\n"
            "**File Summary**: Not provided.\n"
            "\n"
            "**Dependencies**:\n"
            "  None specified.\n"
            "\n"
            "**Functions:**\n"
            "  None listed or all unnamed.\n"
            "\n"
            "**Num Lines**: 0\n"
            "\n"
            "\n"
            "## b.py\n"
            "\n"
            "**File Summary**:\n"
            "Multi\nline\n"
            "\n"
            "**Dependencies**: None listed.\n"
            "\n"
            "**Functions:** None listed.\n");
}

TEST(CodebaseOutline, FiltersSortsAndSwitchesToFoldersOnly) {
  testing::TempProject project;
  // With no files, the output is the heading alone.
  EXPECT_EQ(run_until_complete(codebase_outline({})), "# Codebase File Structure");
  List files = {"src/b.py", "src/README.md", "docs/a.py", "B.md"};
  // The third argument keeps only paths under the listed folders, and the fourth drops paths
  // matching the globs.
  EXPECT_EQ(run_until_complete(codebase_outline(files, std::nullopt, List{"src/"}, List{"*.md"})),
            "# Codebase File Structure\n./\n└── src/\n    └── b.py");
  // Empty filter lists behave the same as passing no filters.
  EXPECT_EQ(run_until_complete(codebase_outline(files, List{}, List{}, List{})),
            run_until_complete(codebase_outline(files)));
  // A target outside the filtered tree still gets its section; no database means no records.
  EXPECT_NE(run_until_complete(codebase_outline(files, List{"other.py"}, List{"src/"}))
                .find("## other.py\nNo summary data available."),
            std::string::npos);
  List many;
  for (int i = 0; i < 4999; ++i) many.push_back("d/f" + std::to_string(i));
  many.push_back("d/f0");  // repeats count toward the limit
  // At 5000 entries, counting the repeat, files are still listed by name.
  EXPECT_NE(run_until_complete(codebase_outline(many)).find("f4998"), std::string::npos);
  many.push_back("d/f1");
  // One more entry passes the limit, and the tree switches to per-folder file counts.
  EXPECT_EQ(run_until_complete(codebase_outline(many)),
            "# Codebase File Structure\n./\n├── 0 files\n└── d/\n    └── 4999 files");
}

}  // namespace
}  // namespace zemble
