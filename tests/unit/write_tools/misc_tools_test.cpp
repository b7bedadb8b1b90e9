/*
 * Checks three tool functions. final_answer turns its arguments into two-space-indented JSON.
 * _parse_dev_time and log_dev_time turn a loosely typed time estimate into a number, and may set a
 * thinking_boost flag on the fixture's issue. lookup_file_summaries reads JSON records from a
 * SQLite table that the test writes under the fixture root. The DevTime and LookupSummaries suites
 * derive from ProjectFixture, and their assertions read its issue(), logs() and root_.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>

#include "unit/checkpoints/checkpoint_fixture.hpp"
#include "zemble/ai/tools/final_answer.hpp"
#include "zemble/ai/tools/log_dev_time.hpp"
#include "zemble/ai/tools/lookup_file_summaries.hpp"
#include "zemble/env.hpp"

namespace zemble::testing {
namespace {

using namespace ai::tools;

TEST(FinalAnswer, ArgumentsComeBackAsIndentedJson) {
  // An empty object comes back as "{}" on one line, while non-empty objects put each member on its
  // own line.
  EXPECT_EQ(final_answer(Json::object()), "{}");
  Json args = Json::object();
  args["answer"] = "ok";
  args["n"] = 2;
  EXPECT_EQ(final_answer(args), "{\n  \"answer\": \"ok\",\n  \"n\": 2\n}");
  Json nested = Json::object();
  nested["text"] = "caf\xC3\xA9";
  nested["rec"]["list"] = Json::array({1, "b"});
  EXPECT_EQ(final_answer(nested),
            "{\n  \"text\": \"caf\\u00e9\",\n  \"rec\": {\n    \"list\": [\n      1,\n      \"b\"\n    ]\n  }\n}");
}

class DevTime : public ProjectFixture {};

// Accepted: surrounding whitespace, booleans as 1 or 0, and underscores only between two digits.
// Rejected: hex, trailing units, inner spaces, arrays, objects and null, which all yield nullopt.
TEST_F(DevTime, ParsesNumbersLikeFloat) {
  struct Case {
    Json value;
    std::optional<double> expected;
  } const kCases[] = {
      {3.5, 3.5}, {"3.5", 3.5}, {" \t3.5\n", 3.5}, {4, 4.0}, {true, 1.0}, {false, 0.0},
      {"5.", 5.0}, {".5", 0.5}, {"-2e1", -20.0}, {"1_000", 1000.0}, {"1E+2", 100.0},
      {"\xD9\xA3", 3.0},  // Arabic-Indic three
      {"3h", std::nullopt}, {"three", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
      {"0x10", std::nullopt}, {"1 2", std::nullopt}, {"_1", std::nullopt}, {"1_", std::nullopt},
      {"1__0", std::nullopt}, {"1_.5", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt},
      {Json::array({1}), std::nullopt}, {Json::object(), std::nullopt}, {nullptr, std::nullopt},
  };
  for (const auto& c : kCases) {
    // Labels any failure with the dumped input, so the failing table row can be found.
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(_parse_dev_time(c.value), c.expected);
  }
  // NaN is checked with isnan because it never compares equal and so cannot sit in the table.
  // "1e400" overflows to positive infinity instead of failing.
  EXPECT_TRUE(std::isnan(*_parse_dev_time("NaN")));
  EXPECT_EQ(*_parse_dev_time("-Infinity"), -INFINITY);
  EXPECT_EQ(*_parse_dev_time("1e400"), INFINITY);
}

TEST_F(DevTime, BoostOnlyAboveThresholdAtDefaultLevel) {
  const double t = env::DEV_TIME_THINKING_TRANSITION;
  // Exactly at the threshold no flag is set. The nextafter call yields the smallest double above
  // t, and that sets it.
  EXPECT_EQ(log_dev_time(t), "Received updated developer time estimate");
  EXPECT_FALSE(issue().contains("thinking_boost"));
  EXPECT_EQ(log_dev_time(std::nextafter(t, 1e9)), "Received updated developer time estimate");
  EXPECT_EQ(issue()["thinking_boost"], true);
  EXPECT_EQ(log_dev_time(0.5), "Received updated developer time estimate");
  // Once set, the flag stays true even after a low estimate.
  EXPECT_EQ(issue()["thinking_boost"], true);  // never switched back here

  // Clears the issue. At the MORE level even an estimate of 1000 gives no boost.
  issue() = Json::object();
  issue()["thinking"] = std::string(to_string(ThinkingLevel::MORE));
  log_dev_time(1000);
  EXPECT_FALSE(issue().contains("thinking_boost"));
  issue()["thinking"] = std::string(to_string(ThinkingLevel::DEFAULT));
  // "nan" and "-inf" parse as numbers, so they get no usage error, but neither counts as above the
  // threshold.
  log_dev_time("nan");
  EXPECT_FALSE(issue().contains("thinking_boost"));  // not a number is not above the threshold
  log_dev_time("-inf");
  EXPECT_FALSE(issue().contains("thinking_boost"));
  issue()["thinking"] = nullptr;  // present but null: the default level
  log_dev_time(1000);
  EXPECT_EQ(issue()["thinking_boost"], true);
}

TEST_F(DevTime, NonNumbersGetTheUsageText) {
  // Every non-number returns USAGE_ERROR and leaves the issue empty. The null value is logged as
  // None.
  for (const Json& v : {Json("3h"), Json(""), Json::array({5}), Json()}) {
    EXPECT_EQ(log_dev_time(v), USAGE_ERROR);
  }
  EXPECT_TRUE(issue().empty());
  EXPECT_TRUE(has(logs(), "info [TOOL] log_dev_time(None)"));
}

class LookupSummaries : public ProjectFixture {
 protected:
  // Creates the database file under root_ and inserts one file_summaries row per pair.
  // SQLITE_TRANSIENT makes SQLite copy each bound string before the step.
  void store(const std::vector<std::pair<std::string, std::string>>& rows) {
    const fs::path db = root_ / env::SUMMARIES_DB;
    fs::create_directories(db.parent_path());
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
    sqlite3_exec(h, "CREATE TABLE file_summaries (rel_path TEXT PRIMARY KEY, data_json TEXT)", nullptr, nullptr, nullptr);
    for (const auto& [path, data] : rows) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(h, "INSERT INTO file_summaries VALUES (?, ?)", -1, &st, nullptr);
      sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, data.c_str(), -1, SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_finalize(st);
    }
    sqlite3_close(h);
  }
  // Drives the tool's result with run_until_complete and returns the final string.
  std::string lookup(const Json& paths) { return run_until_complete(lookup_file_summaries(paths)); }
};

TEST_F(LookupSummaries, StoredRecordsInRequestedOrder) {
  store({{"src/a.py", "{\"summary\": \"Caf\xC3\xA9 helpers\", \"lines\": 3}"}, {"b.txt", "{}"}, {"bad", "not json"}});
  // Keys follow the request order, and the repeated "src/a.py" shows up once. Paths match
  // literally, so the "./" and backslash forms miss. A row holding "{}" or invalid JSON is
  // reported as having no summary.
  EXPECT_EQ(lookup(Json::array({"b.txt", "src/a.py", "./src/a.py", "src\\a.py", "src/a.py", "bad"})),
            "{\"b.txt\": \"No summary found for this file.\", \"src/a.py\": {\"summary\": \"Caf\xC3\xA9 helpers\", "
            "\"lines\": 3}, \"./src/a.py\": \"No summary found for this file.\", \"src\\\\a.py\": \"No summary found for "
            "this file.\", \"bad\": \"No summary found for this file.\"}");
  EXPECT_EQ(lookup(Json::array()), "{}");
}

TEST_F(LookupSummaries, WithoutDatabaseEveryPathHasNoSummary) {
  EXPECT_EQ(lookup(Json::array({"a"})), "{\"a\": \"No summary found for this file.\"}");
  // A lookup with no database answers for each path and does not create the file.
  EXPECT_FALSE(fs::exists(root_ / env::SUMMARIES_DB));
}

TEST_F(LookupSummaries, NonTextPathsFailTheWholeCall) {
  // A single non-string element, or a null argument, makes the whole call return one error text
  // instead of per-path entries.
  for (const Json& v : {Json::array({"a", 1}), Json::array({Json::array()}), Json::array({Json::object()}), Json()}) {
    EXPECT_EQ(lookup(v), "Error getting file summaries.");
  }
  const auto lines = logs();
  // The info line shows the arguments in list form before the error line is written.
  EXPECT_TRUE(has(lines, "info [TOOL] lookup_file_summaries(['a', 1])"));
  EXPECT_TRUE(has_prefix(lines, "error [TOOL]: lookup_file_summaries : Error getting file summaries."));
}

}  // namespace
}  // namespace zemble::testing
