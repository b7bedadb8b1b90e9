/*
 * Tests of the slash-command table. Validity, sign-in and single-line checks compare the exact
 * spelling, candidate lists complete commands and their options by prefix, and dispatch refuses
 * unknown commands in red, checks sign-in before any handler runs and prints help in place. Output
 * is read back as "style|text" lines from the unprinted-output buffer.
 */
#include "zemble/command_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "zemble/state.hpp"
#include "zemble/support/task.hpp"
#include "zemble/utils.hpp"

namespace zemble {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Strings = std::vector<std::string>;

// The same text is printed for every unknown command, including one that only differs in case from
// a known one.
const char* const kNotRecognised = "\nCommand not recognised. Type '/help' for a list of commands.";

class CommandTable : public ::testing::Test {
 protected:
  // Draining the buffer here keeps output left by earlier tests out of `printed()`.
  void SetUp() override {
    reset_state();
    utils::take_unprinted_output();
  }
  void TearDown() override { reset_state(); }
  // The output since the last call, as "style|text" lines.
  Strings printed() {
    Strings out;
    for (const auto& p : utils::take_unprinted_output()) out.push_back(p.style + "|" + p.text.plain());
    return out;
  }
};

// "/Goal" fails all three checks while "/goal" passes them, so the case must match. The final loop
// shows that every entry of VALID_COMMANDS is single-line.
TEST_F(CommandTable, PredicatesCompareExactly) {
  struct Case {
    const char* command;
    bool valid, login, single;
  };
  const Case kCases[] = {
      {"/goal", true, true, true},    {"/Goal", false, false, false}, {"/help", true, false, true},
      {"/exit", true, false, true},   {"/usage", true, true, true},    {"/logout", true, false, true},
      {"/save", false, false, false}, {"goal", false, false, false},   {"", false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(is_valid_command(c.command), c.valid);
    EXPECT_EQ(is_login_required(c.command), c.login);
    EXPECT_EQ(is_single_line_command(c.command), c.single);
  }
  for (auto c : VALID_COMMANDS) EXPECT_TRUE(is_single_line_command(c)) << c;
}

// Matching here ignores case ("/HE" gives "/help"), unlike the predicates above. "/" yields all 50
// candidates, first "/add-funds". With the flag set, "/th" still matches but "/go" matches
// nothing. "/save" matches nothing either way.
TEST_F(CommandTable, CommandCandidates) {
  EXPECT_THAT(compute_command_candidates("/au", false),
              ElementsAre("/auto-charge", "/auto-charge off", "/auto-charge on", "/auto-charge status",
                          "/auto-commit", "/auto-commit off", "/auto-commit on", "/auto-commit status"));
  const Strings all = compute_command_candidates("/", false);
  EXPECT_EQ(all.size(), 50u);
  EXPECT_EQ(all.front(), "/add-funds");
  EXPECT_THAT(compute_command_candidates("/goal c", false), ElementsAre("/goal continue"));
  EXPECT_THAT(compute_command_candidates("/HE", false), ElementsAre("/help"));
  EXPECT_THAT(compute_command_candidates("/th", true),
              ElementsAre("/thinking", "/thinking default", "/thinking fast", "/thinking max", "/thinking more"));
  EXPECT_TRUE(compute_command_candidates("/go", true).empty());
  EXPECT_TRUE(compute_command_candidates("/save", false).empty());
}

TEST_F(CommandTable, UnknownCommandIsRefusedInRed) {
  EXPECT_FALSE(dispatch_command("/nope"));
  EXPECT_FALSE(dispatch_command("/Goal"));
  EXPECT_THAT(printed(), ElementsAre(std::string("red|") + kNotRecognised, std::string("red|") + kNotRecognised));
}

// Dispatch returns true even when it refuses a command for want of sign-in, so true means handled,
// not run.
TEST_F(CommandTable, SignInIsCheckedBeforeAnythingRuns) {
  EXPECT_TRUE(dispatch_command("/usage"));
  EXPECT_TRUE(dispatch_command("/read-goal-set", std::nullopt, Strings{"goals.md"}));
  EXPECT_THAT(printed(),
              ElementsAre("red|\nYou must be logged in before you can run the /usage command. Log in using /login",
                          "red|\nYou must be logged in before you can run the /read-goal-set command. Log in "
                          "using /login"));
}

// The handler runs as a task, so a short sleep is needed before its output appears.
TEST_F(CommandTable, EpicRunsItsHandlerWithTheWordsTyped) {
  get_state().auth.user_id = "u1";
  EXPECT_TRUE(dispatch_command("/epic", std::nullopt, Strings{"now"}));
  run_until_complete(sleep_for(std::chrono::milliseconds(1)));
  EXPECT_THAT(printed(), ElementsAre("red|\nError: /epic does not accept parameters. Usage: /epic"));
}

// Only the first parameter is used and "extra" is ignored. With no parameter the full listing
// prints 46 lines.
TEST_F(CommandTable, HelpRunsInPlaceWithTheFirstParameter) {
  get_state().command_ref = {{"/goal", "Sets a goal."}};
  EXPECT_TRUE(dispatch_command("/help", std::nullopt, Strings{"goal", "extra"}));
  EXPECT_THAT(printed(), ElementsAre("green|\n/goal", "markdown|Sets a goal."));
  EXPECT_TRUE(dispatch_command("/help", std::nullopt, Strings{}));
  EXPECT_EQ(printed().size(), 46u);  // the full listing
}

}  // namespace
}  // namespace zemble
