/*
 * Checks the /help handler through the output buffer: each call to on_help_command queues styled
 * entries, which utils::take_unprinted_output drains for inspection. With a word, the handler
 * normalises it and looks it up in the state's command_ref table, printing a green name and the
 * markdown text, or a single red not-recognised line. With no word it prints the full listing,
 * whose entry count, styles, link pieces and group-separating line breaks are checked by position.
 */
#include "zemble/command_handlers/on_help_command.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zemble/state.hpp"
#include "zemble/utils.hpp"

namespace zemble::command_handlers {
namespace {

using ::testing::ElementsAre;

class HelpCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Draining right after the reset keeps output left by earlier tests out of this test's counts.
    reset_state();
    utils::take_unprinted_output();
  }
  // Resetting again keeps the command_ref table set here from reaching other tests.
  void TearDown() override { reset_state(); }
};

TEST_F(HelpCommand, NamesAreNormalisedBeforeTheLookUp) {
  get_state().command_ref = {{"/goal", "Sets a **goal**."}, {"/Chat", "never shown"}, {"/init", ""}};
  // Trimming, lowercasing, collapsing repeated slashes and adding a missing slash bring every
  // spelling to the key "/goal".
  for (const char* word : {"goal", "/goal", "//GOAL", "  /Goal  "}) {
    SCOPED_TRACE(word);
    on_help_command(std::string(word));
    auto out = utils::take_unprinted_output();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].text.plain(), "\n/goal");
    EXPECT_EQ(out[0].style, "green");
    EXPECT_EQ(out[1].text.plain(), "Sets a **goal**.");
    EXPECT_EQ(out[1].style, "markdown");
  }
  struct Miss {
    const char* word;
    const char* message;
  };
  const Miss kMisses[] = {
      {"/", "\nCommand '/' not recognized."},
      {"chat", "\nCommand '/chat' not recognized."},  // keys are compared as stored
      {"init", "\nCommand '/init' not recognized."},  // an empty text counts as none
      {"nothing", "\nCommand '/nothing' not recognized."},
  };
  for (const auto& m : kMisses) {
    SCOPED_TRACE(m.word);
    on_help_command(std::string(m.word));
    auto out = utils::take_unprinted_output();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text.plain(), m.message);
    EXPECT_EQ(out[0].style, "red");
  }
}

TEST_F(HelpCommand, FullListingIsFortySixEntries) {
  on_help_command(std::string());
  auto out = utils::take_unprinted_output();
  ASSERT_EQ(out.size(), 46u);
  EXPECT_EQ(out[0].text.plain(), "\n\nHELP\n");
  EXPECT_EQ(out[0].style, "bold underline");
  EXPECT_EQ(out[1].text.plain(), "Commands:\n");
  EXPECT_EQ(out[1].style, "bold");

  // Entry 40: alternating green keys and white text.
  std::vector<std::string> pieces;
  // Each piece is flattened to "style|text" so that the alternating key and text styles can be
  // matched in one list.
  for (const auto& p : out[39].text.pieces) pieces.push_back(p.style + "|" + p.text);
  EXPECT_THAT(pieces, ElementsAre("green|\nCtrl+S", "white| or ", "green|Ctrl+Enter",
                                  "white| to submit multi-line inputs."));
  EXPECT_EQ(out[36].text.plain(),
            R"(/linting <on|off|set|clear|status> ["check command"] ["fix command"] to manage linting status )"
            "and commands for the project.");

  // Entries 45 and 46: a white lead-in and the address in blue, linked to itself.
  for (std::size_t i : {44u, 45u}) {
    // Each link entry has exactly two pieces, and the second piece's style names its own text as
    // the link target.
    const auto& pieces45 = out[i].text.pieces;
    ASSERT_EQ(pieces45.size(), 2u);
    EXPECT_EQ(pieces45[0].style, "white");
    EXPECT_EQ(pieces45[1].style, "blue link " + pieces45[1].text);
  }
  EXPECT_EQ(out[44].text.pieces[0].text, "\nDetailed instructions are available at ");
  EXPECT_EQ(out[45].text.pieces[0].text, "\nT&Cs are available at ");

  // Group separators: these entries begin with a line break, these end with one.
  for (int n : {20, 23, 26, 28, 31, 36, 40, 41, 42, 43, 44, 45, 46}) {
    // n is the 1-based entry number, hence the n-1 index; these entries open a group with a
    // leading line break.
    EXPECT_EQ(out[static_cast<std::size_t>(n - 1)].text.plain().front(), '\n') << n;
  }
  // These entries close a group with a trailing line break instead.
  for (int n : {3, 6, 9, 11, 13, 15, 17}) EXPECT_EQ(out[static_cast<std::size_t>(n - 1)].text.plain().back(), '\n') << n;
}

}  // namespace
}  // namespace zemble::command_handlers
