// Project initialisation: the gates, the .gitignore entry, the count table, the review loop with
// typed ignore patterns, and whole runs against the stand-in.
#include "zemble/setup_codebase.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "init_fixture.hpp"
#include "zemble/config/config_defaults.hpp"
#include "zemble/config/ignore_defaults.hpp"
#include "zemble/db.hpp"
#include "zemble/env.hpp"

namespace zemble::testing {
namespace {

using Paths = std::vector<std::string>;

// Root ignores permission bits, so the write-access expectations cannot fail when this is true.
bool running_as_root() { return ::geteuid() == 0; }

// The label is "*" plus everything from the first dot of the last path segment, skipping a leading
// dot. A dot in a folder name, or one that ends the name, gives "(no ext.)".
TEST(ExtensionLabel, SuffixesOfTheName) {
  const struct {
    const char* path;
    const char* label;
  } kCases[] = {
      {"src/app.py", "*.py"},     {"dist/pkg.tar.gz", "*.tar.gz"}, {"y.gz", "*.gz"},
      {".env.local", "*.local"},  {"a..b", "*..b"},                {"Makefile", "(no ext.)"},
      {".gitignore", "(no ext.)"}, {"notes.", "(no ext.)"},        {"v1.2/README", "(no ext.)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(_extension_label(c.path), c.label);
  }
}

// Rows come from counts sorted largest first, two cells per row. In the first call "*.md" and "(no
// ext.)" tie at 1 and keep the order c.md and Makefile were seen. A lone last cell is padded with
// blanks.
TEST(FileCountRows, LargestFirstTwoCellsPerRow) {
  EXPECT_EQ(_file_count_rows({"a.py", "b.py", "c.md", "Makefile"}),
            (Paths{"  *.py          2        *.md          1", "  (no ext.)     1                       "}));
  // Ties keep their first-seen order; a count wider than its field widens the cell.
  Paths many(123456, "x.js");
  many.push_back("z.c");
  many.push_back("y.h");
  EXPECT_EQ(_file_count_rows(many), (Paths{"  *.js 123456        *.c      1", "  *.h      1" + std::string(18, ' ')}));
}

// Commas, "\n" and "\r\n" all split. Each piece is trimmed, empty pieces are dropped and
// duplicates are kept.
TEST(SplitPatterns, CommasAndLineBreaksSeparate) {
  EXPECT_EQ(_split_patterns(" *.md, *.json ,"), (Paths{"*.md", "*.json"}));
  EXPECT_EQ(_split_patterns("tmp/\nbuild/\r\n!keep.md"), (Paths{"tmp/", "build/", "!keep.md"}));
  EXPECT_EQ(_split_patterns(" , \n ,"), Paths{});
  EXPECT_EQ(_split_patterns("x, x"), (Paths{"x", "x"}));
}

class SetupCodebase : public InitProject {
 protected:
  // Runs setup_codebase as a task; `result_` holds its answer once done.
  Task start() {
    // The task writes its answer through this pointer. If it is cancelled or throws, `result_`
    // stays empty and `finish()` reports false.
    auto body = [](std::optional<bool>* result) -> Awaitable<void> {
      Awaitable<bool> run = setup_codebase();
      *result = co_await std::move(run);
    };
    task_ = spawn_task(body(&result_), "setup");
    return task_;
  }
  // This also fails the test if the task ended with an error, so a false return here means
  // setup_codebase itself returned false.
  bool finish() {
    run_until([this] { return task_.done(); });
    EXPECT_FALSE(task_.error()) << describe(task_.error());
    return result_.value_or(false);
  }
  bool run() {
    start();
    return finish();
  }
  // Either file existing means setup got past its gates and seeded the project.
  bool seeded() const { return fs::exists(root_ / ".zemblerc") || fs::exists(root_ / ".zembleignore"); }

  Task task_;
  std::optional<bool> result_;
};

// Both a missing token and an empty token with no user id are refused before any file is written.
// The prompt hook still runs once.
TEST_F(SetupCodebase, GatesStopBeforeAnyFileIsWritten) {
  get_state().auth.firebase_id_token.reset();
  EXPECT_FALSE(run());
  EXPECT_EQ(out_, Paths{"red|\nYou must be logged in to execute /init command."});
  EXPECT_FALSE(seeded());
  EXPECT_EQ(prompts_, 1);

  get_state().auth.firebase_id_token = "";
  get_state().auth.user_id.reset();
  out_.clear();
  EXPECT_FALSE(run());
  EXPECT_EQ(out_, Paths{"red|\nYou must be logged in to execute /init command."});
}

// A zero balance is refused after the sign-in gate, and the refusal is logged as a low-balance
// event.
TEST_F(SetupCodebase, InsufficientBalanceStops) {
  set_billing(0.0, false);
  EXPECT_FALSE(run());
  EXPECT_EQ(out_, Paths{"red|\nInsufficient balance, unable to continue."});
  EXPECT_FALSE(seeded());
  EXPECT_TRUE(logged("event low_balance"));
}

// Permissions are restored before the expectations run, so the temporary tree can still be removed
// if one fails. The output lists the root directory before the ignore file.
TEST_F(SetupCodebase, PermissionProblemsAreListedRootFirst) {
  if (running_as_root()) GTEST_SKIP() << "write-access tests always pass as root";
  write(".zembleignore", "*.log\n");
  fs::permissions(root_ / ".zembleignore", fs::perms::owner_read);
  fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(run());
  fs::permissions(root_, fs::perms::owner_all);
  EXPECT_EQ(out_, (Paths{"red|\nPermission errors detected:",
                         "red|  - Project root directory is not writable: " + root_.string(),
                         "red|  - The .zembleignore file is not writable: " + (root_ / ".zembleignore").string()}));
  EXPECT_FALSE(fs::exists(root_ / ".zemblerc"));
}

// With neither file present, only what exists is checked, so nothing is printed.
TEST_F(SetupCodebase, MissingFilesPassThePermissionCheckSilently) {
  EXPECT_TRUE(_check_permissions());
  EXPECT_TRUE(out_.empty());
}

// The entry counts only as a whole line once spaces and "\r" are trimmed. A comment or a longer
// line containing it does not count, and a missing final line break is added before appending.
TEST_F(SetupCodebase, GitignoreEntryIsAWholeLineAppendedOnItsOwnLine) {
  const struct {
    const char* name;
    std::optional<std::string> before;
    std::optional<std::string> after;  // nullopt: unchanged
  } kCases[] = {
      {"no final line break", "node_modules/", "node_modules/\n.zemble/\n"},
      {"empty file", "", ".zemble/\n"},
      {"only in a comment", "# .zemble/\n", "# .zemble/\n.zemble/\n"},
      {"inside a longer line", "build/.zemble/cache\n", "build/.zemble/cache\n.zemble/\n"},
      {"already a line", "dist/\n  .zemble/  \r\nx\n", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    out_.clear();
    write(".gitignore", *c.before);
    _add_gitignore_entry();
    EXPECT_EQ(read(".gitignore"), c.after.value_or(*c.before));
    EXPECT_EQ(out_, c.after ? Paths{"default|\nAdded .zemble/ to .gitignore"} : Paths{});
  }
}

// A missing .gitignore is not created. A symlink out of the project is treated as not writable, so
// its target stays unchanged and a warning is printed.
TEST_F(SetupCodebase, GitignoreNeverCreatedNorWrittenThroughALinkOut) {
  _add_gitignore_entry();
  EXPECT_FALSE(fs::exists(root_ / ".gitignore"));
  EXPECT_TRUE(out_.empty());

  write(outside_ / "shared.gitignore", "*.o\n");
  fs::create_symlink(outside_ / "shared.gitignore", root_ / ".gitignore");
  _add_gitignore_entry();
  EXPECT_EQ(read(outside_ / "shared.gitignore"), "*.o\n");
  EXPECT_EQ(out_, Paths{"yellow|\nWarning: " + (root_ / ".gitignore").string() + " is not writable. Skipping update."});
}

// With indexing turned off, setup still writes the default config (indented by 2) and the default
// ignore list with a final line break. It adds the .gitignore entry and stores the three reviewed
// files, but no summaries database is created.
TEST_F(SetupCodebase, NoIndexRunWritesTheDefaultsAndKeepsTheReviewedList) {
  write("src/a.py", "print(1)\n");
  write("README.md", "# x\n");
  write(".gitignore", "dist/");
  get_state().cli_options["no_index"] = true;
  start();
  answer("y");
  EXPECT_TRUE(finish());

  EXPECT_EQ(read(".zemblerc"), config::DEFAULT_PROJECT_CONFIG.dump(2));
  EXPECT_EQ(read(".zembleignore"), std::string(config::IGNORE_DEFAULTS) + "\n");
  EXPECT_EQ(read(".gitignore"), "dist/\n.zemble/\n");
  Paths files = *get_project_state().project_files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (Paths{".gitignore", "README.md", "src/a.py"}));
  EXPECT_TRUE(printed_line("green|\n3 files found in `" + root_.string() + "`"));
  EXPECT_TRUE(printed_line("yellow|\nSkipping codebase indexing due to --no-index flag."));
  EXPECT_EQ(out_.back(), "green|\nCodebase initialised successfully!");
  EXPECT_FALSE(fs::exists(root_ / env::SUMMARIES_DB));
  EXPECT_TRUE(logged("event init_success"));
}

// Indexing writes one file_summaries row per reviewed file and one folder_summaries row for the
// two files.
TEST_F(SetupCodebase, IndexesTheReviewedFiles) {
  write("src/a.py", "def a():\n    return 1\n");
  write("src/b.py", "import a\n");
  start();
  answer("y");
  EXPECT_TRUE(finish());
  DB db((root_ / env::SUMMARIES_DB).string());
  Paths rows;
  for (const auto& r : db.query("SELECT rel_path FROM file_summaries ORDER BY rel_path"))
    rows.push_back(r.at("rel_path").get<std::string>());
  EXPECT_EQ(rows, (Paths{"src/a.py", "src/b.py"}));
  EXPECT_EQ(db.query("SELECT rel_path FROM folder_summaries").size(), 1u);
  db.close();
  EXPECT_EQ(out_.back(), "green|\nCodebase initialised successfully!");
}

// "*.md" is already present, so only "*.json" is appended, after a line break is added. The first
// pass counts 5 files because the config lists only .gitignore. Once .zembleignore is added to
// ignore_files, a.md and b.json drop out and 3 remain.
TEST_F(SetupCodebase, TypedPatternsExtendTheIgnoreFileAndTheConfiguration) {
  write("a.md", "x\n");
  write("b.json", "{}\n");
  write("c.py", "x\n");
  write(".zembleignore", "*.md");  // no final line break
  write(".zemblerc", R"({"ignore_files": [".gitignore"]})");
  get_state().cli_options["no_index"] = true;
  start();
  answer("n");
  answer("*.md, *.json");
  answer("y");
  EXPECT_TRUE(finish());

  EXPECT_EQ(read(".zembleignore"), "*.md\n*.json\n");
  EXPECT_TRUE(printed_line("green|\nAdded ignore patterns to .zembleignore: *.json"));
  EXPECT_TRUE(printed_line("green|\nAdded .zembleignore to ignore_files in config."));
  EXPECT_EQ(Json::parse(read(".zemblerc"))["ignore_files"], Json::array({".gitignore", ".zembleignore"}));
  // The second pass counted again, with the ignore file now configured.
  EXPECT_TRUE(printed_line("green|\n5 files found in `" + root_.string() + "`"));
  EXPECT_TRUE(printed_line("green|\n3 files found in `" + root_.string() + "`"));
  Paths files = *get_project_state().project_files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (Paths{".zembleignore", ".zemblerc", "c.py"}));
}

// Three passes ask the question: the first, one after the blank pattern list, and one after the
// invalid "q".
TEST_F(SetupCodebase, NothingTypedOrAnInvalidKeyCountsAgain) {
  write("a.md", "x\n");
  get_state().cli_options["no_index"] = true;
  start();
  answer("n");
  answer(" , \n");
  answer("q");  // not one of the keys: a new pass
  answer("y");
  EXPECT_TRUE(finish());
  EXPECT_TRUE(printed_line("yellow|\nNo patterns entered. No changes made."));
  EXPECT_TRUE(printed_line("red|\nInvalid input. Please enter 'Y' or 'N'."));
  EXPECT_EQ(std::count(out_.begin(), out_.end(), "bold|\nDo you want to proceed?"), 3);
}

// Cancelling the pending text answer returns false. The stored file list and the ignore file stay
// as they were, and neither success nor failure is logged.
TEST_F(SetupCodebase, CancelWhileTypingAbortsAndKeepsTheFileList) {
  write("a.md", "x\n");
  get_project_state().set_project_files({"old.txt"});
  start();
  answer("n");
  run_until([this] { return app_->input_future && !app_->input_future->done(); });
  const std::string ignore_before = read(".zembleignore");
  app_->input_future->cancel();
  EXPECT_FALSE(finish());
  EXPECT_EQ(out_.back(), "yellow|\nInitialisation aborted by user.");
  EXPECT_EQ(*get_project_state().project_files(), Paths{"old.txt"});
  EXPECT_EQ(read(".zembleignore"), ignore_before);
  EXPECT_FALSE(logged("event init_success"));
  EXPECT_FALSE(logged("event init_failure"));
}

TEST_F(SetupCodebase, EmptyProjectStillIndexesAndSucceeds) {
  get_state().cli_options["no_index"] = false;
  // Every file is ignored by the seeded defaults; the review returns an empty list.
  EXPECT_TRUE(run());
  EXPECT_TRUE(printed_line("yellow|\nNo files found in the project (empty or all files ignored)."));
  EXPECT_EQ(out_.back(), "green|\nCodebase initialised successfully!");
}

// A regular file named .zemble stands where the database folder would go. The error is printed,
// logged and returned as false, and the prompt hook still runs once.
TEST_F(SetupCodebase, AFailingIndexIsReportedAndReturnedAsFailure) {
  write("a.py", "x = 1\n");
  write(".zemble", "not a folder\n");  // the summaries database cannot be opened
  start();
  answer("y");
  EXPECT_FALSE(finish());
  EXPECT_EQ(out_.back(), "red|\nError initialising codebase.");
  EXPECT_FALSE(printed_line("green|\nCodebase initialised successfully!"));
  EXPECT_TRUE(logged("error Error during codebase initialisation: "));
  EXPECT_TRUE(logged("event init_failure"));
  EXPECT_EQ(prompts_, 1);
}

// Cancelling the task itself while the choice is pending ends the task cancelled instead of
// returning false. The prompt hook still runs once, and no error is printed.
TEST_F(SetupCodebase, CancelledWhileChoosingPassesOnAfterGivingThePromptBack) {
  write("a.py", "x = 1\n");
  start();
  run_until([this] { return app_->input_future && !app_->input_future->done(); });
  task_.cancel();
  run_until([this] { return task_.done(); });
  EXPECT_TRUE(task_.cancelled());
  EXPECT_EQ(prompts_, 1);
  EXPECT_FALSE(printed_line("red|\nError initialising codebase."));
}

}  // namespace
}  // namespace zemble::testing
