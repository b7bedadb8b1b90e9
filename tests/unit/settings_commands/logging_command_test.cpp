/*
 * These tests cover /logging: its status report with usage, switching tool call logging on and
 * off, and how the choice is written to the user settings file next to keys already there. A later
 * case shows that an unwritable settings file only warns. The session fixture supplies printed(),
 * slurp() and log_text(). TearDown switches logging off again so that no test inherits an enabled
 * logger.
 */
#include <gtest/gtest.h>

#include "unit/config/session_fixture.hpp"
#include "zemble/command_handlers/on_logging_command.hpp"
#include "zemble/config/config_store.hpp"
#include "zemble/logger.hpp"

namespace zemble::command_handlers {
namespace {

namespace fs = std::filesystem;

using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

class LoggingCommand : public zemble::testing::SessionFixture {
 protected:
  void TearDown() override {
    // The logger's enabled state is not reset with the fixture, so a test that left it on would
    // change the next test.
    logger::stop_tool_call_logging();
    SessionFixture::TearDown();
  }
  Json saved() { return Json::parse(slurp(config::user_settings_path())); }
};

TEST_F(LoggingCommand, ShowsSwitchesAndRemembersTheChoice) {
  const std::string usage = "default|\nUsage: /logging [on|off|status]";
  const std::string disabled = "bold|\nTool call logging is currently disabled.";
  // Seeding a "login" object lets saved() show that writing "logging" keeps existing keys and
  // appends after them.
  get_state().user_settings = Json{{"login", Json::object()}};

  on_logging_command(std::nullopt);
  EXPECT_EQ(printed(), (Strings{disabled, usage}));
  // Showing status writes nothing, and the settings file is still absent.
  EXPECT_FALSE(fs::exists(config::user_settings_path()));

  // " ON " is stripped and case-folded, and the trailing "now" is ignored.
  on_logging_command(Strings{" ON ", "now"});
  EXPECT_EQ(printed(), Strings{"green|\nTool call logging enabled."});
  EXPECT_TRUE(logger::tool_call_logging_enabled());
  EXPECT_EQ(saved(), (Json{{"login", Json::object()}, {"logging", true}}));
  on_logging_command(Strings{"status"});
  EXPECT_EQ(printed(), (Strings{"bold|\nTool call logging is currently enabled.", usage}));

  // Repeating a switch runs it again.
  on_logging_command(Strings{"on"});
  EXPECT_EQ(printed(), Strings{"green|\nTool call logging enabled."});

  on_logging_command(Strings{"Foo"});
  // The unknown word is echoed lower-cased, and the stored choice is left as it was.
  EXPECT_EQ(printed(),
            Strings{"red|\nError: Unknown subcommand 'foo'. Usage: /logging [on|off|status]"});
  EXPECT_TRUE(get_state().user_settings["logging"].get<bool>());

  on_logging_command(Strings{"off"});
  EXPECT_EQ(printed(), Strings{"green|\nTool call logging disabled."});
  EXPECT_FALSE(logger::tool_call_logging_enabled());
  EXPECT_EQ(saved()["logging"], false);
}

// The switch still holds for the run, but the user is told it will not be remembered.
TEST_F(LoggingCommand, UnwritableSettingsAreSaidBeforeTheConfirmation) {
  // A directory at the settings path makes the write fail. The switch still takes effect in memory
  // and in the logger, the yellow warning comes before the green line, and the cause is logged.
  fs::create_directory(config::user_settings_path());
  on_logging_command(Strings{"on"});
  EXPECT_EQ(printed(),
            (Strings{"yellow|\nFailed to save user settings; the choice holds until zemble ends.",
                     "green|\nTool call logging enabled."}));
  EXPECT_TRUE(logger::tool_call_logging_enabled());
  EXPECT_EQ(get_state().user_settings["logging"], true);
  EXPECT_NE(log_text().find("Unable to save user settings:"), std::string::npos);
}

}  // namespace
}  // namespace zemble::command_handlers
