/*
 * split_settings_words splits on runs of blanks. A quote that starts a word opens a phrase, which
 * runs to the next quote that is followed by a blank or by the end of the text. The phrase becomes
 * one word without its outer quotes, and its inner spacing is kept. Unbalanced quotes and quotes
 * inside a word stay literal. text_after_command returns what follows the command word, with outer
 * blanks trimmed. prepare_words strips each word but keeps empty ones.
 */
#include "zemble/command_handlers/settings_words.hpp"

#include <gtest/gtest.h>

#include "zemble/utils.hpp"

namespace zemble::command_handlers {
namespace {

using Strings = std::vector<std::string>;

TEST(SettingsWords, QuotedPhraseIsOneWordWithoutItsQuotes) {
  struct Case {
    const char* name;
    const char* text;
    Strings want;
  };
  const Case kCases[] = {
      {"plain words", "set npm run build", {"set", "npm", "run", "build"}},
      {"runs of blanks", "  on \t now  ", {"on", "now"}},
      {"one phrase", "set \"npm run build\"", {"set", "npm run build"}},
      {"two phrases",
       "set \"ruff check .\" \"ruff check --fix .\"",
       {"set", "ruff check .", "ruff check --fix ."}},
      {"inner spacing kept", "set \"  make   all \"", {"set", "  make   all "}},
      {"empty phrase", "set \"\"", {"set", ""}},
      {"empty phrase first", "\"\" on", {"", "on"}},
      {"unbalanced quote stays literal", "set \"npm run", {"set", "\"npm", "run"}},
      {"quote inside a word stays",
       "set make CFLAGS=\"-O2 -g\"",
       {"set", "make", "CFLAGS=\"-O2", "-g\""}},
      {"phrase ends at a quote before a blank", "set \"a\"b c\" d", {"set", "a\"b c", "d"}},
      {"phrase of non-ASCII text", "set \"caf\xC3\xA9 au lait\"", {"set", "caf\xC3\xA9 au lait"}},
      {"nothing", "   ", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_settings_words(c.text), c.want);
  }
}

// Goal texts and the other commands keep the plain split; the settings commands split the text
// after the command word as typed.
TEST(SettingsWords, TextAfterTheCommandIsKeptAsTyped) {
  auto parsed = utils::parse_command("  /building  set \"npm  run\"  ");
  ASSERT_TRUE(parsed);
  // The plain split keeps the quotes and loses the double space, while text_after_command keeps
  // "npm  run" exactly as typed.
  EXPECT_EQ(parsed->params, (Strings{"set", "\"npm", "run\""}));
  EXPECT_EQ(text_after_command("  /building  set \"npm  run\"  "), "set \"npm  run\"");
  EXPECT_EQ(text_after_command("/help"), "");
  EXPECT_EQ(text_after_command(" "), "");
}

TEST(SettingsWords, PreparedWordsAreStrippedAndKeepEmptyOnes) {
  EXPECT_EQ(prepare_words(std::nullopt), Strings{});
  // Stripping leaves case alone ("SET" stays as typed), and a blank word becomes "" rather than
  // being dropped, so later words keep their positions.
  EXPECT_EQ(prepare_words(Strings{" SET ", "  ", "a b "}), (Strings{"SET", "", "a b"}));
}

}  // namespace
}  // namespace zemble::command_handlers
