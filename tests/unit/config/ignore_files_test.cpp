/*
 * Tests the built-in ignore defaults, seeding them into the project's .zembleignore, and
 * load_ignore_files. load_ignore_files reads a list of ignore files, relative to a root or the
 * working directory, into one ordered pattern list without duplicates. Comments and blank lines
 * are dropped, and entries that are missing, directories or null are skipped. The fixture from
 * session_fixture.hpp provides the project root, a base folder outside it, file read and write
 * helpers, and the captured printed output and log text that the tests assert on.
 */
#include <gtest/gtest.h>

#include "session_fixture.hpp"
#include "zemble/config/config_store.hpp"
#include "zemble/config/ignore_defaults.hpp"
#include "zemble/config/seed_ignore_file.hpp"

namespace zemble::config {
namespace {

using zemble::testing::SessionFixture;
namespace fs = std::filesystem;
using Patterns = std::vector<std::string>;

class IgnoreFiles : public SessionFixture {};

TEST_F(IgnoreFiles, DefaultsHaveTheirShape) {
  const std::string text(IGNORE_DEFAULTS);
  // Size and newline count pin the whole text, so any edit to the defaults must update these
  // numbers.
  EXPECT_EQ(text.size(), 3715u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 418);
  EXPECT_EQ(
      text.rfind("\n# Zemble\n.zemble/\n.zemblerc\n.zembleignore\n\n# Version Control System\n", 0),
      0u);
  EXPECT_NE(text.find("\n*.myi\n\n# -------------------------------\n# BINARY FILES\n"
                      "# -------------------------------\n\n# Executables & Installers\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("\n*.der\n*.crt\n*.key\n"));
}

TEST_F(IgnoreFiles, SeededProjectYieldsThe317DistinctPatterns) {
  seed_ignore_file();
  const fs::path file = root_ / ".zembleignore";
  // Seeding writes the defaults plus one trailing newline and prints a single green note with the
  // path.
  EXPECT_EQ(slurp(file), std::string(IGNORE_DEFAULTS) + "\n");
  EXPECT_EQ(printed(), std::vector<std::string>{"green|\nCreated " + file.string()});

  // .gitignore does not exist and is skipped; the defaults' comments, blank lines and repeated
  // lines reduce to 317 patterns.
  const Patterns got = load_ignore_files(Json::array({".zembleignore", ".gitignore"}), root_);
  ASSERT_EQ(got.size(), 317u);
  EXPECT_EQ(Patterns(got.begin(), got.begin() + 4),
            (Patterns{".zemble/", ".zemblerc", ".zembleignore", ".git/"}));
  EXPECT_EQ(Patterns(got.end() - 3, got.end()), (Patterns{"*.pfx", "*.cer", "*.der"}));
}

TEST_F(IgnoreFiles, SeedLeavesAnyExistingFileAlone) {
  spit(root_ / ".zembleignore", "");
  seed_ignore_file();
  EXPECT_EQ(slurp(root_ / ".zembleignore"), "");
  EXPECT_TRUE(printed().empty());

  // With a root that does not exist, seeding prints nothing and only logs the failure.
  get_project_state().project_root = base_ / "gone";
  seed_ignore_file();
  EXPECT_TRUE(printed().empty());
  EXPECT_NE(log_text().find("Failed to create " + (base_ / "gone" / ".zembleignore").string()),
            std::string::npos);
}

TEST_F(IgnoreFiles, LinesAreTrimmedCommentsCutAndDuplicatesDropped) {
  spit(root_ / "first",
       "  build/  # generated\n#comment\n   # indented comment\n\\#literal\n   \n"
       "a\r\nb\rc\n*.log\n");
  spit(root_ / "second", "*.log\nnew/\nbuild/\n");
  const Patterns got = load_ignore_files(Json::array({"first", "missing", "second"}), root_);
  // Trailing comments are cut and lines trimmed. The comment cut still applies after a backslash,
  // so "\\#literal" leaves only "\\". "\r\n" and a lone "\r" both end lines. The missing file is
  // skipped, and lines already seen in an earlier file are dropped.
  EXPECT_EQ(got, (Patterns{"build/", "\\", "a", "b", "c", "*.log", "new/"}));
}

TEST_F(IgnoreFiles, EntriesResolveAgainstRootOrWorkingDirectory) {
  spit(base_ / "abs-ignore", "abs\n");
  spit(root_ / "rel", "rel\n");
  fs::create_directory(root_ / "adir");
  // Absolute entries are read where they point; relative ones from the working directory when
  // no root is given (the fixture's working directory is the project root).
  EXPECT_EQ(
      load_ignore_files(Json::array({(base_ / "abs-ignore").string(), "rel", "adir", nullptr})),
      (Patterns{"abs", "rel"}));
  EXPECT_TRUE(load_ignore_files(Json::array(), root_).empty());
  EXPECT_TRUE(load_ignore_files(Json(nullptr), root_).empty());
}

TEST_F(IgnoreFiles, NonStringEntryIsATypeError) {
  try {
    // A number among the entries throws std::invalid_argument whose message names the JSON type.
    load_ignore_files(Json::array({"x", 3}), root_);
    FAIL() << "expected a type error";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("number"), std::string::npos);
  }
}

TEST_F(IgnoreFiles, BadBytesEndOnlyThatFile) {
  spit(root_ / "bad", "one\ntwo\xFF\nthree\n");
  spit(root_ / "good", "four\n");
  // The invalid byte ends reading of that file at its line, so "two" and "three" are lost while
  // "one" and the next file's "four" are kept.
  EXPECT_EQ(load_ignore_files(Json::array({"bad", "good"}), root_), (Patterns{"one", "four"}));
}

}  // namespace
}  // namespace zemble::config
