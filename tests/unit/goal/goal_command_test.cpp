/*
 * Exercises the /goal command handler: the parser for its optional "continue" argument, and what
 * the command prints and restores when it is run with no terminal to answer it. Output comes from
 * GoalFixture's printed(), one "style|text" line per entry.
 */
#include "zemble/command_handlers/on_goal_command.hpp"

#include <gtest/gtest.h>

#include "goal_fixture.hpp"

namespace zemble::testing {
namespace {

using command_handlers::_get_continue_flag;

class GoalCommand : public GoalFixture {};

// _get_continue_flag gives false for absent or empty params and true for a single "continue" in
// any letter case. Any other word, or more than one word, gives nullopt plus exactly one red usage
// line.
TEST_F(GoalCommand, ContinueFlag) {
  struct Case {
    std::optional<std::vector<std::string>> params;
    std::optional<bool> result;
    const char* error;
  };
  const Case cases[] = {
      {std::nullopt, false, nullptr},
      {std::vector<std::string>{}, false, nullptr},
      {std::vector<std::string>{"CoNtInUe"}, true, nullptr},
      {std::vector<std::string>{"later"}, std::nullopt, "red|\nError: Unsupported subcommand. Usage: /goal [continue]"},
      {std::vector<std::string>{"continue", "x"}, std::nullopt,
       "red|\nError: Invalid command format. Usage: /goal [continue]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_get_continue_flag(c.params, "goal"), c.result);
    // printed() drains the captured output, so each case sees only the lines its own call
    // produced.
    const auto out = printed();
    if (c.error) {
      EXPECT_EQ(out, std::vector<std::string>{c.error});
    } else {
      EXPECT_TRUE(out.empty());
    }
  }
}

// With nothing to answer the prompt, the command prints the prompt and the 5-day note and ends
// with a generic red error. It still restores command input mode and gives the prompt back exactly
// once.
TEST_F(GoalCommand, WithoutATerminalItReportsAndGivesThePromptBack) {
  run_until_complete(command_handlers::on_goal_command(std::nullopt));
  const auto out = printed();
  EXPECT_EQ(out.front(), "green|\nPlease enter your goal.");
  EXPECT_TRUE(has(out, "white|\nNote: Ideally, goals shouldn't take a developer more than 5 days to complete."));
  EXPECT_EQ(out.back(), "red|\nAn error occurred during goal processing.");
  EXPECT_EQ(get_workflow_state().input_mode, InputMode::COMMAND);
  EXPECT_EQ(*prompt_backs_, 1);
}

}  // namespace
}  // namespace zemble::testing
