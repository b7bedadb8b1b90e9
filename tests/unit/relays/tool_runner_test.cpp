/*
 * Exercises tool_runner, which runs one tool call inside a ToolCallSession made by
 * start_tool_call_session. It refuses tools the session did not offer, and it refuses a call
 * identical to the immediately previous one. The third identical call in a row throws. It also
 * replaces over-limit output with a notice, runs synchronous tools on a worker thread and sets the
 * TUI busy text. The fixture attaches a ring-buffer sink to the root logger before each test and
 * detaches it afterwards, so warnings and errors can be checked as formatted lines. Each call is
 * driven to completion with run_until_complete, except in the cancellation test, which spawns the
 * call as a task.
 */
#include "zemble/ai/tool_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::ai {
namespace {

using tools::Tool;

// A synchronous tool that counts its runs and answers with its arguments.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset comes before the sink is attached, so each test starts from the same global state that
    // get_state later returns.
    reset_state();
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    // "%l %v" gives lines such as "warning Repeated tool call detected: ...", which is the form
    // the prefix checks below match.
    sink_->set_pattern("%l %v");
    auto log = logger::get_logger("root");
    // The sink is appended to a shared logger, so TearDown must erase it or sinks would pile up
    // from test to test.
    log->sinks().push_back(sink_);
    // Info level lets both the repeat warnings and the limit error reach the sink.
    log->set_level(spdlog::level::info);
  }
  void TearDown() override { std::erase(logger::get_logger("root")->sinks(), sink_); }

  Tool counting(const std::string& name) {
    Tool t;
    t.name = name;
    // Captures this, so the tool must not outlive the fixture. Its output is the compact JSON of
    // its arguments, e.g. {"filepath":"a"}.
    t.run_sync = [this](const Json& args) {
      ++runs_;
      return args.dump();
    };
    return t;
  }
  std::string run(ToolCallSession& s, const Tool& t, const Json& args) {
    // Blocks until the coroutine ends. Exceptions from the runner or the tool reach the caller.
    return run_until_complete(tool_runner(s, t, args));
  }
  // Oldest first, at most 64 lines, so back() is the most recent line.
  std::vector<std::string> logs() const { return sink_->last_formatted(); }

  int runs_ = 0;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Runs the call as a task, cancels it once the tool has started and notes whether the tool had
// finished when the cancellation reached the call.
Awaitable<void> call_noting_finish(ToolCallSession& s, const Tool& t, const Json& args,
                                   const std::atomic<bool>& finished,
                                   bool& finished_when_cancelled) {
  // Cancelled is caught only to read the finished flag at the moment cancellation arrives. The
  // rethrow keeps the task marked as cancelled.
  try {
    co_await tool_runner(s, t, args);
  } catch (const Cancelled&) {
    finished_when_cancelled = finished;
    throw;
  }
}

Awaitable<void> cancel_once_started(ToolCallSession& s, const Tool& t, const Json& args,
                                    const std::atomic<bool>& started,
                                    const std::atomic<bool>& finished,
                                    bool& finished_when_cancelled) {
  Task call = spawn_task(call_noting_finish(s, t, args, finished, finished_when_cancelled));
  while (!started) co_await sleep_for(std::chrono::milliseconds(1));
  call.cancel();
  co_await call.join();
  EXPECT_TRUE(call.cancelled());
}

const std::string kBlocked =
    "BLOCKED: Tool calls that are identical to the previous call are not allowed: ";

// The first call runs, and the next two identical calls return the refusal without running. The
// fourth call throws, while s.count still counts all four attempts.
TEST_F(RunnerTest, FourIdenticalCallsRunOnceRefuseTwiceThenEndTheAttempt) {
  ToolCallSession s = start_tool_call_session({"view_file"});
  const Tool t = counting("view_file");
  const Json args = {{"filepath", "a.py"}, {"start_line", 1}};
  EXPECT_EQ(run(s, t, args), args.dump());
  const std::string refusal =
      kBlocked + "view_file with parameters {\"filepath\":\"a.py\",\"start_line\":1}.";
  EXPECT_EQ(run(s, t, args), refusal);
  // The refusal quotes the parameters with sorted keys, which is why swapping the keys still
  // matches the previous call.
  EXPECT_EQ(run(s, t, {{"start_line", 1}, {"filepath", "a.py"}}), refusal);  // key order ignored
  try {
    run(s, t, args);
    FAIL() << "no repeat error";
  } catch (const ZembleToolCallRepeatError& e) {
    EXPECT_STREQ(e.what(),
                 "Repeated tool call limit reached: view_file with parameters "
                 "{\"filepath\":\"a.py\",\"start_line\":1}.");
  }
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(s.count, 4);
  const auto lines = logs();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.starts_with("warning Repeated tool call detected: ");
                          }),
            2);
  // rfind with position 0 is a starts-with test. The limit error must be the last line logged.
  EXPECT_EQ(lines.back().rfind("error Repeated tool call limit reached: view_file", 0), 0u);
}

// Only the last call is compared. "A A B A A" runs A, refuses A, runs B, runs A and refuses A,
// which gives 3 runs. The number 1 and 1.0 serialise differently, so they count as different
// calls.
TEST_F(RunnerTest, OnlyTheImmediatelyPreviousCallCounts) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Json>> calls;
    int runs;
  };
  const Json a = {{"filepath", "a"}};
  const Json b = {{"filepath", "b"}};
  const Case cases[] = {
      {"A A B A A",
       {{"view_file", a}, {"view_file", a}, {"view_file", b}, {"view_file", a}, {"view_file", a}},
       3},
      {"A B A B", {{"view_file", a}, {"view_file", b}, {"view_file", a}, {"view_file", b}}, 4},
      {"same arguments, other tool", {{"view_file", a}, {"save_file", a}}, 2},
      {"1 and 1.0 differ", {{"view_file", {{"n", 1}}}, {"view_file", {{"n", 1.0}}}}, 2},
      {"one value changed",
       {{"view_file", {{"n", 1}, {"m", "x"}}}, {"view_file", {{"n", 1}, {"m", "y"}}}},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runs_ = 0;
    // Each case gets a new session so that the previous case's last call cannot block its first
    // one.
    ToolCallSession s = start_tool_call_session({"view_file", "save_file"});
    for (const auto& [name, args] : c.calls) run(s, counting(name), args);
    EXPECT_EQ(runs_, c.runs);
  }
}

TEST_F(RunnerTest, AFreshSessionForgetsThePreviousCall) {
  ToolCallSession s = start_tool_call_session({"view_file"});
  const Tool t = counting("view_file");
  run(s, t, {{"filepath", "a"}});
  // Reassigning the session drops the remembered call, so the same arguments run again.
  s = start_tool_call_session({"view_file"});
  run(s, t, {{"filepath", "a"}});
  EXPECT_EQ(runs_, 2);
}

TEST_F(RunnerTest, AToolThatThrewIsStillThePreviousCallAndItsErrorPasses) {
  ToolCallSession s = start_tool_call_session({"start_goal"});
  Tool t;
  t.name = "start_goal";
  // co_return makes the lambda a coroutine, so the exception surfaces through the awaited result.
  // The runner passes it on unchanged and still records the call, so the identical retry is
  // refused.
  t.run_async = [](Json) -> Awaitable<std::string> {
    throw ZembleAbortChat("chat ended");
    co_return "";
  };
  EXPECT_THROW(run(s, t, Json::object()), ZembleAbortChat);
  EXPECT_EQ(run(s, t, Json::object()), kBlocked + "start_goal with parameters {}.");
}

TEST_F(RunnerTest, AToolTheRequestDidNotOfferNeverRuns) {
  ToolCallSession s = start_tool_call_session({"view_file", "list_folder"});
  // The message lists the offered tools in the order they were given. An empty offer prints [].
  EXPECT_EQ(run(s, counting("save_file"), {{"filepath", "x"}}),
            "ERROR: Tool 'save_file' is disabled. Available tools: ['view_file', 'list_folder']");
  ToolCallSession none = start_tool_call_session({});
  EXPECT_EQ(run(none, counting("view_file"), Json::object()),
            "ERROR: Tool 'view_file' is disabled. Available tools: []");
  EXPECT_EQ(runs_, 0);
}

TEST_F(RunnerTest, OutputOverTheLimitIsReplacedByTheNotice) {
  ToolCallSession s = start_tool_call_session({"view_file"});
  Tool t;
  t.name = "view_file";
  t.run_sync = [](const Json& args) {
    // Multi-byte characters: the limit counts characters, not bytes.
    std::string out;
    for (long long i = 0; i < args.at("n").get<long long>(); ++i) out += "\xC3\xA9";
    return out;
  };
  const long long limit = env::TOOL_OUTPUT_CHAR_LIMIT;
  // size() counts bytes, and each character here is two bytes.
  EXPECT_EQ(run(s, t, {{"n", limit}}).size(), static_cast<std::size_t>(2 * limit));
  EXPECT_EQ(run(s, t, {{"n", limit + 1}}),
            "Tool output is over " + std::to_string(limit) +
                " characters, modify your request to reduce the output length.");
}

TEST_F(RunnerTest, SynchronousToolsRunOnAWorkerThread) {
  ToolCallSession s = start_tool_call_session({"view_file"});
  Tool t;
  t.name = "view_file";
  std::thread::id ran_on;
  t.run_sync = [&](const Json&) {
    ran_on = std::this_thread::get_id();
    return std::string("ok");
  };
  EXPECT_EQ(run(s, t, Json::object()), "ok");
  // A different thread id proves run_sync did not run on the thread that drives the coroutine.
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST_F(RunnerTest, ACancelledCallEndsOnlyAfterItsSynchronousToolFinished) {
  ToolCallSession s = start_tool_call_session({"save_file"});
  std::atomic<bool> started = false;
  std::atomic<bool> finished = false;
  Tool t;
  t.name = "save_file";
  t.run_sync = [&](const Json&) {
    started = true;
    // The sleep keeps the tool busy well past the moment cancel() is called.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a slow write
    finished = true;
    return std::string("saved");
  };
  bool finished_when_cancelled = false;
  const Json args = {{"filepath", "a"}};
  run_until_complete(cancel_once_started(s, t, args, started, finished, finished_when_cancelled));
  // True means the runner delivered Cancelled only after the worker thread had finished, so a
  // half-done write is never abandoned.
  EXPECT_TRUE(finished_when_cancelled);
}

TEST(ToolParams, SerialisedSortedCompactAndAscii) {
  EXPECT_EQ(_serialize_tool_params({{"b", 1}, {"a", {{"z", 1.0}, {"y", "\xC3\xA9"}}}}),
            "{\"a\":{\"y\":\"\\u00e9\",\"z\":1.0},\"b\":1}");
  EXPECT_EQ(_serialize_tool_params({{"q", "\xF0\x9F\x98\x80"}}), "{\"q\":\"\\ud83d\\ude00\"}");
  EXPECT_EQ(_serialize_tool_params(Json::object()), "{}");
}

TEST(StatusText, PlaceholdersFilledFromTheArguments) {
  struct Case {
    const char* action;
    Json args;
    std::string want;
  };
  const std::string cmd40 = "echo 12345678901234567890\nabcdefghijklm";
  // {file} takes the base name of filepath and becomes empty when the key is absent. {cmd} turns
  // newlines into spaces and, past 30 characters, keeps the first 30 plus "...". Thirty characters
  // stay whole. {{ }} yield literal braces, and unknown names stay as written.
  const Case cases[] = {
      {"reading {file}", {{"filepath", "src/app/main.py"}}, "reading main.py"},
      {"reading {file}", Json::object(), "reading "},
      {"executing `{cmd}`", {{"command", cmd40}}, "executing `echo 12345678901234567890 abcd...`"},
      {"executing `{cmd}`",
       {{"command", std::string(30, 'x')}},
       "executing `" + std::string(30, 'x') + "`"},
      {"googling \"{query}\"", {{"query", "c++ coroutines"}}, "googling \"c++ coroutines\""},
      {"listing {folder}", {{"folder_path", "a/b\nc"}}, "listing a/b c"},
      {"{{literal}} {url}", {{"url", "https://x.test"}}, "{literal} https://x.test"},
      {"showing {other}", {{"filepath", "a"}}, "showing {other}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    EXPECT_EQ(_process_action_placeholders(c.action, c.args), c.want);
  }
  // A non-text value or an unclosed brace makes the formatting throw.
  EXPECT_THROW(_process_action_placeholders("reading {file}", {{"filepath", 3}}), std::exception);
  EXPECT_THROW(_process_action_placeholders("broken {file", Json::object()), std::exception);
}

TEST_F(RunnerTest, StatusTextGoesToTheBusyLineAndStaysForToolsWithoutOne) {
  ZembleTui app(get_state());
  // The state holds a raw pointer to a local, so it is cleared at the end before app is destroyed.
  get_state().tui = &app;
  ToolCallSession s = start_tool_call_session({"view_file", "log_dev_time", "final_answer"});
  run(s, counting("view_file"), {{"filepath", "src/x.cpp"}});
  EXPECT_EQ(app.spinner_action, "reading x.cpp");
  // log_dev_time and final_answer set no busy text, so the text from view_file remains.
  run(s, counting("log_dev_time"), {{"dev_time", 3}});
  run(s, counting("final_answer"), {{"answer", "done"}});
  EXPECT_EQ(app.spinner_action, "reading x.cpp");
  // The formatting error is contained: the status keeps its old text and the tool still counts as
  // run.
  run(s, counting("view_file"), {{"filepath", 7}});  // bad value: status untouched, tool still runs
  EXPECT_EQ(app.spinner_action, "reading x.cpp");
  EXPECT_EQ(runs_, 4);
  get_state().tui = nullptr;
}

TEST_F(RunnerTest, NoApplicationObjectStillRunsTheTool) {
  ToolCallSession s = start_tool_call_session({"view_file"});
  EXPECT_EQ(run(s, counting("view_file"), {{"filepath", "a"}}), "{\"filepath\":\"a\"}");
  // Without an application object the runner logs nothing about status, so no line contains the
  // word.
  for (const auto& line : logs()) EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("status")));
}

}  // namespace
}  // namespace zemble::ai
