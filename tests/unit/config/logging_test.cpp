/*
 * Tests the application log, the separate tool-call log, and analytics events written to the log.
 * Loggers fetched by module name share one file whose lines carry the name in brackets and obey
 * the level given to setup_logging; the fixture's log_path_ and log_text expose that file. Other
 * cases check where log and settings files land when HOME is unset. They also check that the
 * tool-call log records only between set_tool_call_logging and stop_tool_call_logging.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "session_fixture.hpp"
#include "zemble/analytics.hpp"
#include "zemble/config/config_store.hpp"
#include "zemble/env.hpp"
#include "zemble/logger.hpp"

namespace zemble {
namespace {

using zemble::testing::SessionFixture;
namespace fs = std::filesystem;

class Logging : public SessionFixture {};

TEST_F(Logging, ModuleLoggersShareTheApplicationLogAtItsLevel) {
  logger::get_logger("alpha")->info("alpha says {}", 1);
  logger::get_logger("beta")->debug("beta detail");
  const std::string text = log_text();
  // Both lines appear, so the fixture's log level lets debug lines through.
  EXPECT_NE(text.find("[alpha] alpha says 1"), std::string::npos);
  EXPECT_NE(text.find("[beta] beta detail"), std::string::npos);

  // From this call on only warnings and above are written.
  logger::setup_logging(log_path_, "warning");
  logger::get_logger("alpha")->info("hidden line");
  logger::get_logger("alpha")->warn("shown line");
  const std::string after = log_text();
  EXPECT_EQ(after.find("hidden line"), std::string::npos);
  EXPECT_NE(after.find("shown line"), std::string::npos);
}

TEST_F(Logging, UnopenableLogLeavesLoggingOffWithoutThrowing) {
  spit(base_ / "file-not-dir", "");
  // The log path lies under a regular file and cannot be opened. setup_logging must not throw,
  // app_log_path stays empty, and loggers still accept calls.
  EXPECT_NO_THROW(logger::setup_logging(base_ / "file-not-dir" / "x.log", "info"));
  EXPECT_TRUE(logger::app_log_path().empty());
  EXPECT_NO_THROW(logger::get_logger("gamma")->error("nowhere"));
}

TEST_F(Logging, WithoutHomeTheLogsAndTheSettingsShareTheAccountsHome) {
  // The expected home comes from the password database, which home_directory must fall back to
  // once HOME is unset.
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_TRUE(pw && pw->pw_dir && *pw->pw_dir);
  const fs::path account_home = pw->pw_dir;
  // Log-file settings from outside the test are put back when it ends.
  struct Unset {
    const char* name;
    std::optional<std::string> old;
    // Saves the variable's value, if any, and unsets it; the destructor sets it back only if it
    // had a value.
    explicit Unset(const char* n) : name(n) {
      if (const char* v = std::getenv(n)) old = v;
      ::unsetenv(n);
    }
    ~Unset() {
      if (old) ::setenv(name, old->c_str(), 1);
    }
  } log_file("ZEMBLE_LOG_FILE"), tool_log_file("ZEMBLE_TOOL_CALL_LOG_FILE");
  ::unsetenv("HOME");
  EXPECT_EQ(env::home_directory(), account_home);
  EXPECT_EQ(config::user_settings_path(), account_home / ".zemble.json");
  // With the log-file variables unset, both logs default to .zemble/logs under the home.
  EXPECT_EQ(fs::path(env::app_log_file()), account_home / ".zemble" / "logs" / "zemble.log");
  EXPECT_EQ(fs::path(env::tool_call_log_file()),
            account_home / ".zemble" / "logs" / "tool_calls.log");
  ::setenv("HOME", home_.c_str(), 1);
  // The path is worked out on each call, so restoring HOME moves it back under the fixture's home.
  EXPECT_EQ(fs::path(env::app_log_file()), home_ / ".zemble" / "logs" / "zemble.log");
}

TEST_F(Logging, ToolCallLogSwitchesOnAndOff) {
  const fs::path tool_log = base_ / "logs" / "tools.log";
  // Logged before the log is switched on, so it must not reach the file.
  logger::log_tool_call("before");
  logger::set_tool_call_logging(true, tool_log);
  EXPECT_TRUE(logger::tool_call_logging_enabled());
  logger::log_tool_call("view_file {\"path\": \"a.py\"}");
  logger::stop_tool_call_logging();
  EXPECT_FALSE(logger::tool_call_logging_enabled());
  logger::log_tool_call("after");
  const std::string text = slurp(tool_log);
  EXPECT_NE(text.find("view_file {\"path\": \"a.py\"}"), std::string::npos);
  EXPECT_EQ(text.find("before"), std::string::npos);
  EXPECT_EQ(text.find("after"), std::string::npos);
}

TEST_F(Logging, AnalyticsEventsGoToTheLogAtDebugLevel) {
  analytics::track_command("/goal", std::string("user-1"));
  // The missing output token count is written as null in the event's JSON.
  analytics::track_llm_stats(std::nullopt, 10, std::nullopt, 3, "GPT_6_LUNA_LOW", "openai");
  const std::string text = log_text();
  EXPECT_NE(
      text.find("debug [analytics] event command {\"command\":\"/goal\",\"user_id\":\"user-1\"}"),
      std::string::npos);
  EXPECT_NE(text.find("\"input_tokens\":10,\"output_tokens\":null"), std::string::npos);
  // With the log off (or at a higher level) events are dropped quietly.
  logger::setup_logging(log_path_, "info");
  // At info level the debug-level analytics event is dropped and the call does not throw.
  EXPECT_NO_THROW(analytics::track_goal_failure(std::nullopt, "boom"));
  EXPECT_EQ(log_text().find("boom"), std::string::npos);
}

}  // namespace
}  // namespace zemble
