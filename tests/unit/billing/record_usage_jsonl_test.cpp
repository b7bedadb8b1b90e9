// The usage log: the record and its line, path expansion, the write methods and their fall-back,
// the lock, and concurrent appenders in two processes.
#include "zemble/record_usage_jsonl.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "zemble/logger.hpp"

namespace zemble {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Returns the lines without their line ends. A file that cannot be opened yields an empty vector,
// because the first getline already fails.
std::vector<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Reads the bytes unchanged, so a test can check for an exact single append.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The tests pass 999 ms so the expected timestamp shows the fraction is dropped, not rounded into
// the next second.
std::chrono::system_clock::time_point at(std::time_t seconds, int millis) {
  return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(millis);
}

// Counts are cut toward zero (12.9 gives 12) and may be given as text with underscores, and null
// or an empty text count as 0. Cost and dev time are rounded to two decimals by the double's real
// value, so 2.675 gives 2.67, 0.125 gives 0.12 and 0.375 gives 0.38. Whole values keep a .0, and
// values that are not finite are written as null.
TEST(UsageRecord, ValuesAreConvertedAndRounded) {
  struct Case {
    const char* name;
    Json in, out, cost, dev;
    const char* line_tail;  // the line after the timestamp member
  } const kCases[] = {
      {"example", 12, nullptr, 1.234, 0, R"("input_tokens":12,"output_tokens":0,"cost":1.23,"dev_time":0.0})"},
      {"cut counts, whole cost", 12.9, 0, 12, nullptr,
       R"("input_tokens":12,"output_tokens":0,"cost":12.0,"dev_time":0.0})"},
      {"texts", "1_000", "", "2.675", "0.30000000000000004",
       R"("input_tokens":1000,"output_tokens":0,"cost":2.67,"dev_time":0.3})"},
      {"halves", 0, 0, 0.125, 0.375, R"("input_tokens":0,"output_tokens":0,"cost":0.12,"dev_time":0.38})"},
      {"just above and below a half", 0, 0, 0.005, 1.005,
       R"("input_tokens":0,"output_tokens":0,"cost":0.01,"dev_time":1.0})"},
      {"large", -3, 7, 1e16, 1.23456, R"("input_tokens":-3,"output_tokens":7,"cost":1e+16,"dev_time":1.23})"},
      {"not finite", 0, 0, "inf", "nan", R"("input_tokens":0,"output_tokens":0,"cost":null,"dev_time":null})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Json metrics = _build_metrics(c.in, c.out, c.cost, c.dev, at(1735787045, 999));
    EXPECT_EQ(_serialize_metrics(metrics),
              std::string(R"({"timestamp":"2025-01-02T03:04:05Z",)") + c.line_tail + "\n");
  }
  // A count throws if it is text with a fraction, a word, an array, or a number too large for an
  // integer.
  for (const Json& bad : {Json("12.5"), Json("twelve"), Json::array({1}), Json(1e300)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_THROW(_build_metrics(bad, 0, 0, 0), std::exception);
  }
  // A cost written with a decimal comma throws rather than being read in part.
  EXPECT_THROW(_build_metrics(0, 0, "1,5", 0), std::exception);
}

// Each test runs in its own directory named after the process id and makes it the working
// directory, so relative paths land there. HOME is saved for restoring. A 64-record ring-buffer
// sink on the root logger, at debug level with the pattern "level message", lets tests compare log
// text exactly.
class UsageLog : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("usage-log-" + std::to_string(::getpid()));
    // Clears whatever an earlier run with the same process id left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_cwd_ = fs::current_path();
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    fs::current_path(dir_);
    auto log = logger::get_logger("root");
    log->sinks().push_back(sink_);
    log->set_level(spdlog::level::debug);
    sink_->set_pattern("%l %v");
  }
  void TearDown() override {
    // The sink is detached so records from later tests do not collect in it.
    std::erase(logger::get_logger("root")->sinks(), sink_);
    fs::current_path(old_cwd_);
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    fs::remove_all(dir_);
  }
  // The records, without their line ends.
  std::vector<std::string> logs() const {
    // The pattern leaves a line end on each formatted record, so it is stripped before comparing.
    auto lines = sink_->last_formatted();
    for (auto& l : lines)
      while (!l.empty() && l.back() == '\n') l.pop_back();
    return lines;
  }
  // Fixed values give every written line the same text after its timestamp.
  void record(const std::string& path) { run_until_complete(record_usage_jsonl(path, 1, 2, 0.5, 0.25)); }

  fs::path dir_, old_cwd_;
  std::optional<std::string> old_home_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
};

// A tilde expands only at the start. $NAME and ${NAME} are then replaced, and unset variables stay
// literal. A variable whose value starts with a tilde is not expanded again, and a lone $ is kept.
TEST_F(UsageLog, PathsExpandHomeThenVariables) {
  const std::string home = (dir_ / "home").string();
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("RUN", "a", 1);
  ::setenv("V", "~/tilde.jsonl", 1);
  ::unsetenv("NOPE");
  EXPECT_EQ(_prepare_path("~/logs/$RUN/usage.jsonl"), fs::path(home + "/logs/a/usage.jsonl"));
  EXPECT_EQ(_prepare_path("~"), fs::path(home));
  EXPECT_EQ(_prepare_path("${RUN}x/$NOPE/${NOPE}"), fs::path("ax/$NOPE/${NOPE}"));
  EXPECT_EQ(_prepare_path("$V"), fs::path("~/tilde.jsonl"));
  EXPECT_EQ(_prepare_path("a$/b$"), fs::path("a$/b$"));

  // Missing parent directories are created, as the deep path shows. Unexpanded names become
  // literal folders under the working directory.
  record("~/logs/$RUN/usage.jsonl");
  record("$NOPE/usage.jsonl");
  record("$V");
  record("deep/er/still/usage.jsonl");
  for (const fs::path& p : {fs::path(home) / "logs/a/usage.jsonl", dir_ / "$NOPE/usage.jsonl",
                            dir_ / "~/tilde.jsonl", dir_ / "deep/er/still/usage.jsonl"}) {
    SCOPED_TRACE(p.string());
    ASSERT_EQ(read_lines(p).size(), 1u);
    // The first 36 characters are the opening brace and the timestamp member, which change with
    // the clock.
    EXPECT_EQ(read_lines(p)[0].substr(36), R"("input_tokens":1,"output_tokens":2,"cost":0.5,"dev_time":0.25})");
  }
  EXPECT_TRUE(logs().empty()) << "a write that works logs nothing";
}

// Appending keeps the line already in the file, and each record adds one line.
TEST_F(UsageLog, LinesAccumulateAndExistingOnesStay) {
  std::ofstream("u.jsonl") << "{\"old\":1}\n";
  record("u.jsonl");
  record("u.jsonl");
  const auto lines = read_lines("u.jsonl");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "{\"old\":1}");
  EXPECT_EQ(lines[1].substr(36), lines[2].substr(36));
}

// A parent path that is a regular file makes the write fail. The failure is logged as one error
// and never thrown.
TEST_F(UsageLog, FailuresAreLoggedAndNeverRaised) {
  std::ofstream("plain") << "x";
  record("plain/usage.jsonl");
  EXPECT_EQ(logs().size(), 1u);
  EXPECT_EQ(logs()[0].rfind("error Failed to append usage metrics to plain/usage.jsonl", 0), 0u) << logs()[0];

  fs::create_directory("adir");
  // When the target is a directory, each of the three write methods is tried in turn and logs a
  // debug line, then one error follows.
  record("adir");
  auto l = logs();
  ASSERT_EQ(l.size(), 5u);
  // Drops the record left by the first failure above.
  l.erase(l.begin());
  EXPECT_EQ(l[0].rfind("debug usage file write method _write_with_fcntl failed: ", 0), 0u);
  EXPECT_EQ(l[1].rfind("debug usage file write method _write_with_msvcrt failed: ", 0), 0u);
  EXPECT_EQ(l[2].rfind("debug usage file write method _write_with_os_open failed: ", 0), 0u);
  EXPECT_EQ(l[3], "error All write methods failed for usage file adir");
}

// While another descriptor holds an exclusive flock, the locking method gives up after 50 ms. The
// next method fails, and the plain append writes the line once. The log shows two debug lines and
// no error.
TEST_F(UsageLog, ALockHeldTooLongFallsBackToOnePlainAppend) {
  const int holder = ::open("u.jsonl", O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  _blocking_append_usage("u.jsonl", "{\"n\":1}\n", std::chrono::milliseconds(50));
  ::close(holder);
  EXPECT_EQ(read_all("u.jsonl"), "{\"n\":1}\n") << "written once, without the lock";
  const auto l = logs();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "debug usage file write method _write_with_fcntl failed: the file stayed locked by another writer");
  EXPECT_EQ(l[1].rfind("debug usage file write method _write_with_msvcrt failed: ", 0), 0u);
}

// The writer thread blocks on the lock until close releases it, then appends without logging
// anything.
TEST_F(UsageLog, AWriterWaitsForTheLockThenAppends) {
  const int holder = ::open("u.jsonl", O_WRONLY | O_CREAT, 0600);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  std::thread writer([] { _blocking_append_usage("u.jsonl", "{\"n\":2}\n"); });
  ::close(holder);  // releases the lock
  writer.join();
  EXPECT_EQ(read_all("u.jsonl"), "{\"n\":2}\n");
  EXPECT_TRUE(logs().empty());
}

// Two forked children each append 500 long lines through the locking writer. The parent expects
// exactly 1000 lines, each one valid JSON, with each child's i values in order.
TEST_F(UsageLog, TwoProcessesAppendingConcurrentlyLeaveOnlyWholeLines) {
  constexpr int kLines = 500;
  const std::string pad(300, 'x');  // long lines make an interleaving visible
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = ::fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      for (int i = 0; i < kLines; ++i)
        _write_with_fcntl("shared.jsonl", "{\"p\":" + std::to_string(p) + ",\"i\":" + std::to_string(i) +
                                              ",\"pad\":\"" + pad + "\"}\n");
      ::_exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto lines = read_lines("shared.jsonl");
  ASSERT_EQ(lines.size(), 2u * kLines);
  int next[2] = {0, 0};
  for (const auto& line : lines) {
    const Json j = Json::parse(line);
    const int p = j["p"].get<int>();
    EXPECT_EQ(j["i"].get<int>(), next[p]++) << "each writer's lines stay whole and in order";
  }
}

}  // namespace
}  // namespace zemble
