/*
 * Tests the readers that turn the project's summaries database into lookup maps, JSON records,
 * short summaries and a text manifest. The fixture installs a statement observer that keeps each
 * SELECT with its bound-parameter count. It also adds an ostream sink to the root logger at debug
 * level, so tests can assert on the exact queries, their batching and the log text. TearDown
 * removes both again. Tests build the database through TempProject rows, or with raw SQLite for
 * broken schemas, and call close_db before reading so the readers open the file themselves.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sqlite3.h>

#include <sstream>

#include "temp_project.hpp"
#include "zemble/build_files_manifest.hpp"
#include "zemble/codebase.hpp"
#include "zemble/logger.hpp"
#include "zemble/read_codebase_summaries.hpp"
#include "zemble/read_short_summaries.hpp"

namespace zemble {
namespace {

using List = std::vector<std::string>;
using Json = nlohmann::ordered_json;

// Records every statement the database handles run, and the log lines of the root log.
class Summaries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The observer is process-wide, so it is cleared in TearDown; only statements starting with
    // SELECT are kept, so the INSERTs made by TempProject never reach statements_.
    DB::set_statement_observer([this](const std::string& sql, std::size_t n) {
      if (sql.rfind("SELECT", 0) == 0) statements_.push_back({sql, n});
    });
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    // With this pattern a line reads like "info message" or "error message", which is the form the
    // log assertions search for.
    sink_->set_pattern("%l %v");
    auto root = logger::get_logger("root");
    root->sinks().push_back(sink_);
    // The previous level is saved so TearDown can restore it after forcing debug.
    old_level_ = root->level();
    root->set_level(spdlog::level::debug);
  }
  void TearDown() override {
    DB::set_statement_observer(nullptr);
    auto root = logger::get_logger("root");
    auto& sinks = root->sinks();
    // Erase-remove drops only this fixture's sink and leaves any other sinks of the root logger in
    // place.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    root->set_level(old_level_);
  }
  // Builds n names from the prefix and an index, e.g. paths(3) gives f0, f1, f2 and paths(2,
  // "d/f") gives d/f0, d/f1.
  List paths(int n, const std::string& prefix = "f") {
    List out;
    for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
  }
  // Parameter counts of the recorded SELECTs, in order, show how a lookup was split into batches.
  std::vector<std::size_t> param_counts() const {
    std::vector<std::size_t> out;
    for (const auto& s : statements_) out.push_back(s.second);
    return out;
  }

  testing::TempProject project_;
  std::vector<std::pair<std::string, std::size_t>> statements_;
  std::ostringstream log_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  spdlog::level::level_enum old_level_ = spdlog::level::info;
};

TEST_F(Summaries, HelpersCutPathsAndBatches) {
  EXPECT_EQ(_directory_prefixes("src/lib/util.py"), (List{"src/", "src/lib/"}));
  EXPECT_EQ(_directory_prefixes("README.md"), List{});
  EXPECT_EQ(_directory_prefixes("docs/"), List{"docs/"});
  // Empty segments are kept as they are: "a//b" yields "a/" and then "a//".
  EXPECT_EQ(_directory_prefixes("a//b"), (List{"a/", "a//"}));
  EXPECT_EQ(_directory_prefixes("/x/y"), (List{"/", "/x/"}));
  // The second member lists each folder once, in first-seen order; the repeated main.py adds
  // nothing.
  EXPECT_EQ(_gather_summary_targets({"src/app/main.py", "src/app/util.py", "docs/guide.md", "src/app/main.py"}).second,
            (List{"src/", "src/app/", "docs/"}));
  // Five values in chunks of two give sizes 2, 2 and 1, so the last chunk holds only f4.
  auto chunks = _chunk_values(paths(5), 2);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2], List{"f4"});
  EXPECT_THROW(_chunk_values(paths(5), 0), std::invalid_argument);
  // Only "\n" becomes a space; in "\r\n" the "\r" is kept, giving "b\r c".
  EXPECT_EQ(_normalize_summary_text("a\nb\r\nc"), "a b\r c");
}

TEST_F(Summaries, MapsWorkedExample) {
  project_.add_file_row("src/app.py", "Entry point.\nParses flags.");
  project_.add_file_row("README.md", "");
  project_.add_file_row("src/lib/util.py", "String utilities.");
  project_.add_folder_row("src/", "Application code");
  project_.add_folder_row("src/lib/", "Shared code");
  project_.add_folder_row("docs/", " \n\t");
  project_.close_db();
  // The repeated src/app.py is asked for once. The file query therefore has three parameters, and
  // the folder query two, for src/ and src/lib/ above the paths. README.md's empty summary is left
  // out of the files map.
  SummaryMaps maps = run_until_complete(_load_summary_maps({"src/app.py", "README.md", "src/lib/util.py", "src/app.py"}));
  EXPECT_EQ(maps.files, (SummaryMap{{"src/app.py", "Entry point.\nParses flags."}, {"src/lib/util.py", "String utilities."}}));
  EXPECT_EQ(maps.folders, (SummaryMap{{"src/", "Application code"}, {"src/lib/", "Shared code"}}));
  ASSERT_EQ(statements_.size(), 2u);
  EXPECT_EQ(statements_[0].first, "SELECT rel_path, short_summary FROM file_summaries WHERE rel_path IN (?,?,?)");
  EXPECT_EQ(statements_[1].first, "SELECT rel_path, summary FROM folder_summaries WHERE rel_path IN (?,?)");
}

TEST_F(Summaries, MapsBatchAndSkipWhatIsNotNeeded) {
  // With no database file the loader returns empty maps without creating the file.
  EXPECT_TRUE(run_until_complete(_load_summary_maps({"a"})).files.empty());
  EXPECT_FALSE(std::filesystem::exists(project_.db_path()));  // nothing created
  project_.add_file_row("README.md", "Readme");
  project_.close_db();
  EXPECT_EQ(run_until_complete(_load_summary_maps({"README.md", "setup.py"})).files.size(), 1u);
  // Two file paths with no folders above them give one file query of two parameters and no folder
  // query.
  EXPECT_EQ(param_counts(), std::vector<std::size_t>{2});
  statements_.clear();
  // An empty path list issues no query at all.
  run_until_complete(_load_summary_maps({}));
  EXPECT_TRUE(statements_.empty());
  run_until_complete(_load_summary_maps(paths(101)));
  // 101 paths are read in batches of at most 100 parameters.
  EXPECT_EQ(param_counts(), (std::vector<std::size_t>{100, 1}));
  statements_.clear();
  // A path ending in "/" is asked for in both tables.
  run_until_complete(_load_summary_maps({"docs/"}));
  EXPECT_EQ(param_counts(), (std::vector<std::size_t>{1, 1}));
}

TEST_F(Summaries, LongPathListsReadTheTableOnceWithTheSameResult) {
  project_.add_file_row("d/f7", "Seven.");
  project_.add_file_row("d/f2500", "Not asked for.");
  project_.add_file_row("elsewhere.py", "Not asked for either.");
  project_.add_folder_row("d/", "The folder.");
  project_.close_db();
  // For 2001 paths the file table is read once with no WHERE clause and filtered afterwards.
  // d/f2500 lies outside d/f0..d/f2000 and elsewhere.py is not asked for, so both must stay out of
  // the result.
  SummaryMaps maps = run_until_complete(_load_summary_maps(paths(2001, "d/f")));
  EXPECT_EQ(maps.files, (SummaryMap{{"d/f7", "Seven."}}));
  EXPECT_EQ(maps.folders, (SummaryMap{{"d/", "The folder."}}));
  ASSERT_EQ(statements_.size(), 2u);
  EXPECT_EQ(statements_[0].first, "SELECT rel_path, short_summary FROM file_summaries");
}

TEST_F(Summaries, MapsAreEmptyWhenAnyReadFails) {
  {
    sqlite3* db = nullptr;
    std::filesystem::create_directories(project_.db_path().parent_path());
    ASSERT_EQ(sqlite3_open(project_.db_path().c_str(), &db), SQLITE_OK);
    sqlite3_exec(db,
                 "CREATE TABLE file_summaries (rel_path TEXT, short_summary TEXT, data_json TEXT);"
                 "INSERT INTO file_summaries VALUES ('src/a.py', 'A', '{}');",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // The database holds only the file table, so the file query succeeds and the folder query fails;
  // both maps then come back empty.
  SummaryMaps maps = run_until_complete(_load_summary_maps({"src/a.py"}));
  EXPECT_TRUE(maps.files.empty());  // the folder table is missing
  EXPECT_TRUE(maps.folders.empty());
  // Both queries are still issued and recorded before the failure empties the result.
  EXPECT_EQ(statements_.size(), 2u);
}

TEST_F(Summaries, RecordsReaderBatchesAndSkipsBadRows) {
  EXPECT_TRUE(run_until_complete(read_codebase_summaries(List{"a"})).empty());
  // A missing database is logged at info level and read as empty, and the file is not created.
  EXPECT_NE(log_.str().find("info Summaries DB " + project_.db_path().string() +
                            " not found. Returning empty summaries."),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(project_.db_path()));

  // The rows hold a valid object, an empty object, an array, text that is not JSON and a non-ASCII
  // summary. Only a and e come back.
  project_.add_file_row("a", "", Json(R"({"summary": "A"})"));
  project_.add_file_row("b", "", Json("{}"));
  project_.add_file_row("c", "", Json("[1, 2]"));
  project_.add_file_row("d", "", Json("not json"));
  project_.add_file_row("e", "", Json(R"({"summary": "É"})"));
  project_.close_db();
  // Repeats are asked for once and the absent zz is still asked for, giving six parameters for a,
  // b, c, d, e and zz.
  SummaryRecords got = run_until_complete(read_codebase_summaries(List{"a", "b", "a", "c", "d", "e", "zz"}));
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at("a"), Json::parse(R"({"summary": "A"})"));
  EXPECT_EQ(got.at("e")["summary"], "É");
  EXPECT_EQ(param_counts(), std::vector<std::size_t>{6});
  // The row with text that is not JSON is logged as an error and skipped, without failing the
  // other rows.
  EXPECT_NE(log_.str().find("error Invalid JSON for entry d: "), std::string::npos);
  statements_.clear();
  EXPECT_TRUE(run_until_complete(read_codebase_summaries(List{})).empty());
  EXPECT_TRUE(statements_.empty());
  // With no argument every row is read by one query without a WHERE clause.
  EXPECT_EQ(run_until_complete(read_codebase_summaries()).size(), 2u);
  EXPECT_EQ(statements_.back().first, "SELECT rel_path, data_json FROM file_summaries");
  statements_.clear();
  run_until_complete(read_codebase_summaries(paths(250)));
  // 250 paths are split into batches of 100, 100 and 50.
  EXPECT_EQ(param_counts(), (std::vector<std::size_t>{100, 100, 50}));
}

TEST_F(Summaries, RecordsReaderGivesNothingWhenARowIsUnreadable) {
  {
    sqlite3* db = nullptr;
    std::filesystem::create_directories(project_.db_path().parent_path());
    ASSERT_EQ(sqlite3_open(project_.db_path().c_str(), &db), SQLITE_OK);
    sqlite3_exec(db,
                 "CREATE TABLE file_summaries (rel_path TEXT, short_summary TEXT, data_json TEXT);"
                 "INSERT INTO file_summaries VALUES ('a', 'A', '{\"summary\": \"x\"}');"
                 "INSERT INTO file_summaries VALUES ('b', 'B', NULL);",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // A NULL data_json fails the whole read, so even row a is not returned and an error naming the
  // database is logged.
  EXPECT_TRUE(run_until_complete(read_codebase_summaries()).empty());
  EXPECT_NE(log_.str().find("error Error reading summaries from " + project_.db_path().string() + ": "),
            std::string::npos);
}

TEST_F(Summaries, ShortSummariesAndManifest) {
  EXPECT_TRUE(run_until_complete(read_short_summaries(List{"a"})).empty());
  // With no database each path gets the fallback text.
  EXPECT_EQ(run_until_complete(build_files_manifest(List{"a"})), "- a : Unable to retrieve summary");
  EXPECT_FALSE(std::filesystem::exists(project_.db_path()));

  project_.add_file_row("src/app.py", "Starts the server.\nAnd more.");
  project_.add_file_row("empty.py", "");
  project_.close_db();
  // The manifest keeps input order and duplicates, one line per path joined by newlines with none
  // at the end. Multi-line summaries are not flattened, and an empty summary leaves nothing after
  // the colon. "./src/app.py" is not matched to src/app.py.
  EXPECT_EQ(run_until_complete(build_files_manifest(
                List{"src/app.py", "empty.py", "./src/app.py", "none.py", "src/app.py"})),
            "- src/app.py : Starts the server.\nAnd more.\n"
            "- empty.py : \n"
            "- ./src/app.py : Unable to retrieve summary\n"
            "- none.py : Unable to retrieve summary\n"
            "- src/app.py : Starts the server.\nAnd more.");
  // Four distinct paths are asked for, so duplicates cost no extra parameters.
  EXPECT_EQ(param_counts(), std::vector<std::size_t>{4});
  EXPECT_EQ(run_until_complete(build_files_manifest(List{})), "");
  EXPECT_EQ(run_until_complete(build_files_manifest(std::nullopt)), "");
  // The last query these calls record reads the whole short_summary column without a WHERE clause.
  EXPECT_EQ(statements_.back().first, "SELECT rel_path, short_summary FROM file_summaries");
  // With no argument both rows come back, the one with an empty summary included.
  EXPECT_EQ(run_until_complete(read_short_summaries()).size(), 2u);
  statements_.clear();
  run_until_complete(read_short_summaries(paths(101)));
  EXPECT_EQ(param_counts(), (std::vector<std::size_t>{100, 1}));
}

TEST_F(Summaries, ShortSummariesLetFailuresThrough) {
  std::filesystem::create_directories(project_.db_path().parent_path());
  // The text is written where the database should be, so opening or reading it fails.
  std::ofstream(project_.db_path()) << "this is not a database, only text that is long enough";
  // Unlike the other readers, these two let the failure through as ZembleError.
  EXPECT_THROW(run_until_complete(read_short_summaries(List{"a"})), ZembleError);
  EXPECT_THROW(run_until_complete(build_files_manifest(List{"a"})), ZembleError);
}

}  // namespace
}  // namespace zemble
