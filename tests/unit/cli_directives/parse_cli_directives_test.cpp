// Command-line goal directives: the tokens -> issue keys table, and the message of each bad token.
#include "zemble/parse_cli_directives.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "zemble/env.hpp"

namespace zemble {
namespace {

using Json = nlohmann::ordered_json;

// An empty object makes a switch, accept_value makes the flag take a value (1 counts as true), and
// repeatable collects values into a list. issue_key renames the result key, which otherwise has
// dashes turned into underscores, as full-auto becomes full_auto. A null entry acts as if the flag
// were not listed.
const Json kSpec = {
    {"full-auto", Json::object()},
    {"focus", {{"accept_value", true}, {"repeatable", true}}},
    {"thinking", {{"accept_value", true}}},
    {"llm-family", {{"accept_value", true}}},
    {"goal-name", {{"accept_value", 1}, {"issue_key", "name_of_goal"}}},
    {"dropped", nullptr},
};

// The family list that the --llm-family error quotes, kept separate so the expected message can be
// assembled.
const std::string kFamilies = "openai|gemini|anthropic|xai|openrouter";

// Only one of expected and error applies, chosen by whether error is empty.
struct Case {
  const char* name;
  std::vector<std::string> argv;
  Json expected;      // the result, when no error
  std::string error;  // the value error's message, when one is raised
};

// Switch values are trimmed and read case-insensitively (' TRUE ' is true), but errors quote the
// raw text, and a switch never consumes the next word. Value flags take the inline part trimmed,
// or the next token as typed, and count a next token starting with '-' as missing. thinking and
// family values are validated and then upper-cased, unknown tokens are ignored, and the first bad
// token ends the parse.
const Case kCases[] = {
    {"no tokens", {}, Json::object(), ""},
    {"switch", {"--full-auto"}, {{"full_auto", true}}, ""},
    {"switch yes", {"--full-auto=yes"}, {{"full_auto", true}}, ""},
    {"switch 1", {"--full-auto=1"}, {{"full_auto", true}}, ""},
    {"switch padded TRUE", {"--full-auto= TRUE "}, {{"full_auto", true}}, ""},
    {"switch no", {"--full-auto=no"}, {{"full_auto", false}}, ""},
    {"switch 0", {"--full-auto=0"}, {{"full_auto", false}}, ""},
    {"switch maybe", {"--full-auto=maybe"}, {}, "Invalid boolean value for --full-auto: maybe"},
    {"switch untrimmed in message",
     {"--full-auto= on "},
     {},
     "Invalid boolean value for --full-auto:  on "},
    {"switch never takes the next word", {"--full-auto", "false"}, {{"full_auto", true}}, ""},
    {"later switch wins", {"--full-auto", "--full-auto=no"}, {{"full_auto", false}}, ""},
    {"patterns in both forms",
     {"--focus=src", "--focus", "tests"},
     {{"focus", {"src", "tests"}}},
     ""},
    {"inline pattern trimmed", {"--focus= src "}, {{"focus", {"src"}}}, ""},
    {"separate pattern as typed", {"--focus", " src"}, {{"focus", {" src"}}}, ""},
    {"comma list",
     {"--focus=src,tests"},
     {},
     "Invalid pattern: patterns must be supplied by repeating the flag (e.g. --focus src "
     "--focus tests). Do not pass comma-separated lists."},
    {"empty pattern", {"--focus="}, {}, "Invalid pattern: pattern must be a non-empty string"},
    {"blank pattern", {"--focus=   "}, {}, "Invalid pattern: pattern must be a non-empty string"},
    {"blank separate pattern",
     {"--focus", "  "},
     {},
     "Invalid pattern: pattern must be a non-empty string"},
    {"value missing at end", {"--focus"}, {}, "Missing value for --focus"},
    {"value missing before -x", {"--focus", "-x"}, {}, "Missing value for --focus"},
    {"value missing before a flag", {"--focus", "--full-auto"}, {}, "Missing value for --focus"},
    {"value missing before a lone hyphen", {"--thinking", "-"}, {}, "Missing value for --thinking"},
    {"pattern with =", {"--focus=a=b"}, {{"focus", {"a=b"}}}, ""},
    {"thinking inline", {"--thinking=More"}, {{"thinking", "MORE"}}, ""},
    {"thinking separate", {"--thinking", "more"}, {{"thinking", "MORE"}}, ""},
    {"thinking max", {"--thinking=max"}, {{"thinking", "MAX"}}, ""},
    {"thinking turbo",
     {"--thinking", "turbo"},
     {},
     "Invalid --thinking value: turbo (expected: default|fast|more|max)"},
    {"thinking separate as typed",
     {"--thinking", " turbo"},
     {},
     "Invalid --thinking value:  turbo (expected: default|fast|more|max)"},
    {"thinking empty",
     {"--thinking="},
     {},
     "Invalid --thinking value:  (expected: default|fast|more|max)"},
    {"family", {"--llm-family=Gemini"}, {{"llm_family", "GEMINI"}}, ""},
    {"family bogus",
     {"--llm-family=bogus"},
     {},
     "Invalid --llm-family value: bogus (pass only a family name: " + kFamilies + ")"},
    {"later family wins",
     {"--llm-family=openai", "--llm-family", "gemini"},
     {{"llm_family", "GEMINI"}},
     ""},
    {"unknown flags and words skipped",
     {"--verbose", "value", "--full-auto"},
     {{"full_auto", true}},
     ""},
    {"single dash, file name, bare --", {"-v", "goal.md", "--"}, Json::object(), ""},
    {"null entry is no entry", {"--dropped", "--dropped=x"}, Json::object(), ""},
    {"issue_key given", {"--goal-name", "fix it"}, {{"name_of_goal", "fix it"}}, ""},
    {"first bad token stops the parse",
     {"--focus=a,b", "--thinking=turbo"},
     {},
     "Invalid pattern: patterns must be supplied by repeating the flag (e.g. --focus src "
     "--focus tests). Do not pass comma-separated lists."},
};

// Success rows compare the whole result, so any extra key fails. Error rows need
// std::invalid_argument with the exact message; any other exception type escapes the try and fails
// the test.
TEST(ParseCliDirectives, EdgeTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.error.empty()) {
      EXPECT_EQ(parse_cli_directives(c.argv, kSpec), c.expected);
    } else {
      try {
        parse_cli_directives(c.argv, kSpec);
        // Reached only when parsing returned normally for a row that expects an error.
        ADD_FAILURE() << "no error raised";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
}

TEST(ParseCliDirectives, StripLeavesTheProgramItsOwnTokens) {
  const std::vector<std::string> argv = {"goal.md",        "--focus",     "src",
                                         "--exit",         "--full-auto", "false",
                                         "--thinking=max", "--no-index",  "--verbose"};
  // Only known directives are removed, with a value given as a separate word: --focus src,
  // --full-auto and --thinking=max go. The word false after the switch stays because a switch
  // never takes the next token, and unknown flags such as --exit, --no-index and --verbose stay
  // too.
  EXPECT_EQ(strip_cli_directives(argv, kSpec),
            (std::vector<std::string>{"goal.md", "--exit", "false", "--no-index", "--verbose"}));
}

TEST(ParseCliDirectives, TheProgramsTableGivesTheIssueKeys) {
  // Uses the program's own table, env::CLI_DIRECTIVES, instead of kSpec: ignore repeats like
  // focus, while no_commit and yolo act as switches, so '--yolo=no' gives false.
  const Json got =
      parse_cli_directives({"--full-auto", "--no-commit", "--ignore", "build", "--ignore=dist",
                            "--llm-family", "anthropic", "--thinking=fast", "--yolo=no"},
                           env::CLI_DIRECTIVES);
  EXPECT_EQ(got, (Json{{"full_auto", true},
                       {"no_commit", true},
                       {"ignore", {"build", "dist"}},
                       {"llm_family", "ANTHROPIC"},
                       {"thinking", "FAST"},
                       {"yolo", false}}));
}

}  // namespace
}  // namespace zemble
