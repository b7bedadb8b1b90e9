// The in-place settings commands: each case runs one command on a project configuration file (or
// none) and compares everything printed and the changed key of the file.
#include <gtest/gtest.h>

#include "unit/config/session_fixture.hpp"
#include "zemble/command_handlers/on_auto_commit_command.hpp"
#include "zemble/command_table.hpp"
#include "zemble/command_handlers/on_building_command.hpp"
#include "zemble/command_handlers/on_dev_rate_command.hpp"
#include "zemble/command_handlers/on_linting_command.hpp"
#include "zemble/command_handlers/on_testing_command.hpp"
#include "zemble/config/config_store.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::command_handlers {
namespace {

namespace fs = std::filesystem;

using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;
using Handler = void (*)(const std::optional<Strings>&);

// B_UNKNOWN and B_UNKNOWN_TAIL go around the lower-cased unknown word. For example, "FOO" is
// expected as B_UNKNOWN + "foo" + B_UNKNOWN_TAIL, and an empty word leaves nothing between the
// quotes.
const std::string B_USAGE = "default|\nUsage: /building <on|off|set|clear|status> [\"build command\"]";
const std::string B_UNKNOWN = "red|\nError: Unknown subcommand '";
const std::string B_UNKNOWN_TAIL = "'. Usage: /building <on|off|set|clear|status> [\"build command\"]";
const std::string L_USAGE =
    "default|\nUsage: /linting <on|off|set|clear|status> [\"check command\"] [\"fix command\"]";
// This string has no style prefix because it is appended to the red error text inside the same
// printed entry.
const std::string L_SET_USAGE = "Usage: /linting set [\"check command\"] [\"fix command\"]";

// This builds the expected status report of /building: a heading, enabled shown as "True" or
// "False", the command or "(none)", and then the usage line.
Strings building_status(const char* enabled, const char* command) {
  return {"bold|\nBuilding status:", std::string("default|  enabled: ") + enabled,
          std::string("default|  command: ") + command, B_USAGE};
}
// Same shape as building_status, but with separate check and fix lines whose labels are padded to
// line up.
Strings linting_status(const char* enabled, const char* check, const char* fix) {
  return {"bold|\nLinting status:", std::string("default|  enabled: ") + enabled,
          std::string("default|  check  : ") + check, std::string("default|  fix    : ") + fix, L_USAGE};
}

// Each Case is one handler call on one starting file, with everything it should print. If key is
// null, the file must afterwards be byte-identical, or still absent when rc was null. Otherwise
// saved[key] must equal want_value parsed as JSON.
struct Case {
  const char* name;
  Handler handler;
  const char* rc;  // the file before; nullptr: no file
  std::optional<Strings> words;
  Strings want_printed;
  const char* key;        // the key compared afterwards; nullptr: the file must be unchanged
  const char* want_value;  // its JSON in the file
};

class SettingsCommands : public zemble::testing::SessionFixture {
 protected:
  fs::path rc() const { return root_ / ".zemblerc"; }

  // check starts every case from a clean state: it removes any file left by the previous case and
  // writes c.rc if one is given.
  void check(const Case& c) {
    SCOPED_TRACE(c.name);
    fs::remove(rc());
    if (c.rc) spit(rc(), c.rc);
    // Reading printed() drains it, so only this handler's output is compared below.
    printed();
    c.handler(c.words);
    EXPECT_EQ(printed(), c.want_printed);
    if (!c.key) {
      if (c.rc) {
        // Status and error paths must not rewrite the file, not even to repair a malformed block.
        EXPECT_EQ(slurp(rc()), c.rc);
      } else {
        EXPECT_FALSE(fs::exists(rc()));
      }
      return;
    }
    const Json saved = Json::parse(slurp(rc()));
    // Only the changed key is compared. The whole saved file is dumped if the comparison fails.
    EXPECT_EQ(saved[c.key], Json::parse(c.want_value)) << saved.dump();
    // Keys the file lacked are written from the defaults along with the change.
    EXPECT_TRUE(saved.contains("ignore_files"));
  }
};

// /building and /testing share one set of behaviour. The subcommand word is case-folded and any
// words after on or off are ignored. set joins the remaining words with single spaces, strips the
// result and keeps its case, and rejects a command that is empty or blank. clear empties the
// command and disables the feature.
TEST_F(SettingsCommands, BuildingAndTesting) {
  const auto b = on_building_command;
  const auto t = on_testing_command;
  // cmd_only has an unknown "extra" key and no "enabled" key. Because ordered_json compares
  // objects in key order, the "off" case checks both that extra keys survive and that "enabled" is
  // appended after them.
  const char* cmd_only = R"({"building": {"command": "make", "extra": 1}})";
  const Case kCases[] = {
      {"no words: default status", b, nullptr, std::nullopt, building_status("False", "(none)"), nullptr, nullptr},
      {"STATUS in capitals", b, nullptr, Strings{"STATUS"}, building_status("False", "(none)"), nullptr, nullptr},
      {"status does not save a repair", b, cmd_only, Strings{"status"}, building_status("False", "make"), nullptr,
       nullptr},
      {"ON with no command", b, nullptr, Strings{"ON"}, {"green|\nBuilding enabled."}, "building",
       R"({"enabled": true, "command": ""})"},
      {"word after on is ignored", b, nullptr, Strings{"on", "now"}, {"green|\nBuilding enabled."}, "building",
       R"({"enabled": true, "command": ""})"},
      {"off keeps further keys", b, cmd_only, Strings{"off"}, {"green|\nBuilding disabled."}, "building",
       R"({"command": "make", "extra": 1, "enabled": false})"},
      {"set without a command", b, nullptr, Strings{"set"},
       {"red|\nError: /building set requires a command. Usage: /building set [\"build command\"]"}, nullptr,
       nullptr},
      {"set with an empty word", b, nullptr, Strings{"set", ""},
       {"red|\nError: The building command cannot be empty."}, nullptr, nullptr},
      {"set with blank words", b, nullptr, Strings{"set", "  ", " "},
       {"red|\nError: The building command cannot be empty."}, nullptr, nullptr},
      {"set joins words", b, nullptr, Strings{"SET", "npm", "run", "Build"},
       {"green|\nSaved building command: npm run Build"}, "building",
       R"({"enabled": true, "command": "npm run Build"})"},
      {"set strips a phrase", b, nullptr, Strings{"set", "  make all  "},
       {"green|\nSaved building command: make all"}, "building", R"({"enabled": true, "command": "make all"})"},
      {"clear", b, R"({"building": {"enabled": true, "command": "make"}})", Strings{"clear"},
       {"green|\nCleared building command and disabled building."}, "building",
       R"({"enabled": false, "command": ""})"},
      {"unknown word, lower-cased", b, nullptr, Strings{"FOO"}, {B_UNKNOWN + "foo" + B_UNKNOWN_TAIL}, nullptr,
       nullptr},
      {"empty first word", b, nullptr, Strings{""}, {B_UNKNOWN + B_UNKNOWN_TAIL}, nullptr, nullptr},
      {"block that is text", b, R"({"building": "make"})", Strings{"status"}, building_status("False", "(none)"),
       nullptr, nullptr},
      {"block that is null, then on", b, R"({"building": null})", Strings{"on"}, {"green|\nBuilding enabled."},
       "building", R"({"enabled": true, "command": ""})"},
      {"stored command with blanks at its ends", b, R"({"building": {"enabled": true, "command": "  make  "}})",
       std::nullopt, building_status("True", "make"), nullptr, nullptr},
      {"stored command of blanks only", b, R"({"building": {"enabled": 1, "command": "   "}})", std::nullopt,
       building_status("True", "(none)"), nullptr, nullptr},
      {"testing set", t, nullptr, Strings{"set", "pytest -q"}, {"green|\nSaved testing command: pytest -q"},
       "testing", R"({"enabled": true, "command": "pytest -q"})"},
      {"testing set without a command", t, nullptr, Strings{"set"},
       {"red|\nError: /testing set requires a command. Usage: /testing set [\"test command\"]"}, nullptr, nullptr},
      {"testing clear", t, nullptr, Strings{"clear"}, {"green|\nCleared testing command and disabled testing."},
       "testing", R"({"enabled": false, "command": ""})"},
      {"testing status", t, nullptr, std::nullopt,
       {"bold|\nTesting status:", "default|  enabled: False", "default|  command: (none)",
        "default|\nUsage: /testing <on|off|set|clear|status> [\"test command\"]"},
       nullptr, nullptr},
  };
  for (const Case& c : kCases) check(c);
}

TEST_F(SettingsCommands, Linting) {
  const auto l = on_linting_command;
  const char* both = R"({"linting": {"enabled": true, "check": "make lint", "fix": "make fix"}})";
  // /linting set takes at most two parameters, check and fix. A third is refused even when the
  // first is blank, and a blank check is refused. A missing or blank fix is stored as "" and not
  // printed, so setting only a check clears an existing fix. "SET" is case-folded while "MAKE
  // Lint" keeps its case. on and off keep the stored commands. A block without "fix" gains one
  // after "enabled".
  const Case kCases[] = {
      {"no words", l, nullptr, std::nullopt, linting_status("False", "(none)", "(none)"), nullptr, nullptr},
      {"Status", l, both, Strings{"Status"}, linting_status("True", "make lint", "make fix"), nullptr, nullptr},
      {"ON with no check command", l, nullptr, Strings{"ON"}, {"green|\nLinting enabled."}, "linting",
       R"({"enabled": true, "check": "", "fix": ""})"},
      {"off", l, both, Strings{"off", "x"}, {"green|\nLinting disabled."}, "linting",
       R"({"enabled": false, "check": "make lint", "fix": "make fix"})"},
      {"set without a parameter", l, nullptr, Strings{"set"},
       {"red|\nError: /linting set requires a check command. " + L_SET_USAGE}, nullptr, nullptr},
      {"set with three parameters, first blank", l, nullptr, Strings{"set", " ", "b", "c"},
       {"red|\nError: Too many parameters. " + L_SET_USAGE}, nullptr, nullptr},
      {"set with a blank check", l, nullptr, Strings{"set", "   "},
       {"red|\nError: The check command cannot be empty."}, nullptr, nullptr},
      {"set check only clears the fix", l, both, Strings{"SET", "MAKE Lint"},
       {"green|\nSaved linting commands and enabled linting.", "default|  Check: `MAKE Lint`"}, "linting",
       R"({"enabled": true, "check": "MAKE Lint", "fix": ""})"},
      {"set check and fix", l, nullptr, Strings{"set", "ruff check .", " ruff check --fix . "},
       {"green|\nSaved linting commands and enabled linting.", "default|  Check: `ruff check .`",
        "default|  Fix  : `ruff check --fix .`"},
       "linting", R"({"enabled": true, "check": "ruff check .", "fix": "ruff check --fix ."})"},
      {"set with a blank fix", l, nullptr, Strings{"set", "make lint", "  "},
       {"green|\nSaved linting commands and enabled linting.", "default|  Check: `make lint`"}, "linting",
       R"({"enabled": true, "check": "make lint", "fix": ""})"},
      {"clear", l, both, Strings{"clear"}, {"green|\nCleared linting commands and disabled linting."}, "linting",
       R"({"enabled": false, "check": "", "fix": ""})"},
      {"unknown word", l, nullptr, Strings{"Foo"},
       {"red|\nError: Unknown subcommand 'foo'. Usage: /linting <on|off|set|clear|status> [\"check command\"] "
        "[\"fix command\"]"},
       nullptr, nullptr},
      {"blank first word", l, nullptr, Strings{"  "},
       {"red|\nError: Unknown subcommand ''. Usage: /linting <on|off|set|clear|status> [\"check command\"] "
        "[\"fix command\"]"},
       nullptr, nullptr},
      {"block that is a list", l, R"({"linting": [1]})", std::nullopt, linting_status("False", "(none)", "(none)"),
       nullptr, nullptr},
      {"null and blank commands", l, R"({"linting": {"enabled": false, "check": null, "fix": "  "}})",
       std::nullopt, linting_status("False", "(none)", "(none)"), nullptr, nullptr},
      {"block without fix gains one", l, R"({"linting": {"check": "x"}})", Strings{"on"},
       {"green|\nLinting enabled."}, "linting", R"({"check": "x", "enabled": true, "fix": ""})"},
  };
  for (const Case& c : kCases) check(c);
}

TEST_F(SettingsCommands, AutoCommit) {
  const auto a = on_auto_commit_command;
  const std::string usage = "Usage: /auto-commit <on|off|status>";
  // /auto-commit shows the stored value by truthiness: the string "yes" counts as ON and null as
  // OFF. Only the bare command, not "status", adds the usage line. on and off store JSON booleans.
  // Unlike the building and linting commands, the first word is not stripped here, so " on" is
  // refused.
  const Case kCases[] = {
      {"no words", a, nullptr, std::nullopt, {"default|\nAuto-commit is currently OFF", "default|" + usage},
       nullptr, nullptr},
      {"status has no usage line", a, R"({"auto_commit": "yes"})", Strings{"status"},
       {"default|\nAuto-commit is currently ON"}, nullptr, nullptr},
      {"null shows OFF", a, R"({"auto_commit": null})", Strings{"status"}, {"default|\nAuto-commit is currently OFF"},
       nullptr, nullptr},
      {"ON", a, nullptr, Strings{"ON"}, {"green|\nAuto-commit setting updated to ON"}, "auto_commit", "true"},
      {"Off", a, R"({"auto_commit": true})", Strings{"Off"}, {"green|\nAuto-commit setting updated to OFF"},
       "auto_commit", "false"},
      {"second word ignored", a, nullptr, Strings{"on", "now"}, {"green|\nAuto-commit setting updated to ON"},
       "auto_commit", "true"},
      {"Maybe", a, nullptr, Strings{"Maybe"}, {"red|\nError: Invalid subcommand 'maybe'. " + usage}, nullptr,
       nullptr},
      {"leading blank is not stripped", a, nullptr, Strings{" on"}, {"red|\nError: Invalid subcommand ' on'. " + usage},
       nullptr, nullptr},
  };
  for (const Case& c : kCases) check(c);
}

TEST_F(SettingsCommands, DevRate) {
  const auto d = on_dev_rate_command;
  const std::string invalid = "red|\nError: Invalid developer rate. Please provide a positive numeric value";
  const std::string not_positive = "red|\nError: Developer rate must be positive.";
  // /dev-rate parses with parse_amount, so "$75", "75/h", inf, NaN and 1e400 all give the invalid
  // message. Parsing comes before the sign check, so only parsed values of zero or below reach the
  // not-positive message. The saved value is the parsed double as typed, for example 62.555, while
  // the confirmation shows two decimals, here $62.55.
  const Case kCases[] = {
      {"85", d, nullptr, Strings{"85"}, {"green|\nDeveloper rate set to $85.00/h."}, "dev_rate", "85.0"},
      {"62.555 unrounded", d, nullptr, Strings{" 62.555 "}, {"green|\nDeveloper rate set to $62.55/h."},
       "dev_rate", "62.555"},
      {"no grouping", d, nullptr, Strings{"1234.5"}, {"green|\nDeveloper rate set to $1234.50/h."}, "dev_rate",
       "1234.5"},
      {"exponent", d, nullptr, Strings{"1e2"}, {"green|\nDeveloper rate set to $100.00/h."}, "dev_rate", "100.0"},
      {"dollar sign", d, nullptr, Strings{"$75"}, {invalid}, nullptr, nullptr},
      {"unit", d, nullptr, Strings{"75/h"}, {invalid}, nullptr, nullptr},
      {"letters", d, nullptr, Strings{"abc"}, {invalid}, nullptr, nullptr},
      {"inf", d, nullptr, Strings{"inf"}, {invalid}, nullptr, nullptr},
      {"nan", d, nullptr, Strings{"NaN"}, {invalid}, nullptr, nullptr},
      {"too large for a double", d, nullptr, Strings{"1e400"}, {invalid}, nullptr, nullptr},
      {"zero", d, nullptr, Strings{"0"}, {not_positive}, nullptr, nullptr},
      {"negative", d, nullptr, Strings{"-10"}, {not_positive}, nullptr, nullptr},
      {"two words", d, nullptr, Strings{"75", "100"}, {"red|\nUsage: /dev-rate [rate]"}, nullptr, nullptr},
  };
  for (const Case& c : kCases) check(c);
}

TEST_F(SettingsCommands, DevRateShowsTheRateInForce) {
  struct Show {
    Json rate;
    std::string shown;
  };
  // A whole-number rate shows no decimals, whether it is stored as the integer 75 or as 75.0. Any
  // other rate shows two decimals, and none is grouped.
  const Show kShows[] = {{75, "$75/h"}, {75.0, "$75/h"}, {62.5, "$62.50/h"}, {1234.5, "$1234.50/h"}};
  for (const Show& s : kShows) {
    SCOPED_TRACE(s.shown);
    // load_project_config returns a reference, so the rate is set in the loaded configuration the
    // handler reads. The test never writes the file.
    Json& cfg = config::load_project_config();
    cfg["dev_rate"] = s.rate;
    on_dev_rate_command(std::nullopt);
    // take_unprinted_output exposes the styled pieces, which shows that the label and the amount
    // are separately styled parts of one entry.
    const auto out = utils::take_unprinted_output();
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[0].text.pieces.size(), 2u);
    EXPECT_EQ(out[0].text.pieces[0].text, "\nDeveloper rate: ");
    EXPECT_EQ(out[0].text.pieces[0].style, "default");
    EXPECT_EQ(out[0].text.pieces[1].text, s.shown);
    EXPECT_EQ(out[0].text.pieces[1].style, "green");
    EXPECT_EQ(out[1].style + "|" + out[1].text.plain(), "white|Usage: /dev-rate [rate]");
  }
}

// A configuration that cannot be written: the store's yellow report, no green line, the handler's
// own line only where it has one.
TEST_F(SettingsCommands, FailedSaveIsReportedAndNotConfirmed) {
  fs::create_directory(rc());  // a folder in place of the file: reading and writing fail
  // The store's red read error has no leading newline and comes before its yellow failure line.
  // Only /dev-rate adds an error of its own, and no handler prints its green confirmation.
  const std::string read_error = "red|Error reading `" + rc().string() + "`, using default settings.";
  const std::string failed = "yellow|\nFailed to save project configuration.";
  struct Fail {
    const char* name;
    Handler handler;
    Strings words;
    Strings want;
  };
  const Fail kFails[] = {
      {"building", on_building_command, {"set", "make"}, {read_error, failed}},
      {"linting", on_linting_command, {"on"}, {read_error, failed}},
      {"auto-commit", on_auto_commit_command, {"on"}, {read_error, failed}},
      {"dev-rate", on_dev_rate_command, {"80"}, {read_error, failed, "red|\nError: Failed to save developer rate."}},
  };
  for (const Fail& f : kFails) {
    SCOPED_TRACE(f.name);
    f.handler(f.words);
    EXPECT_EQ(printed(), f.want);
  }
  // None of the failed saves replaced the folder with a file.
  EXPECT_TRUE(fs::is_directory(rc()));
}

// The command table hands these commands the typed text split with quoted phrases kept whole.
TEST_F(SettingsCommands, TypedQuotesReachTheHandlersAsOneWord) {
  // When the typed text is passed, the handler splits that text with quotes kept whole and ignores
  // the plainly split words. This is why the double space in "ruff  check ." survives.
  ASSERT_TRUE(dispatch_command("/linting", std::nullopt, Strings{"set", "\"ruff", "check", ".\""},
                               "set \"ruff  check .\" \"ruff check --fix .\""));
  Json saved = Json::parse(slurp(rc()));
  EXPECT_EQ(saved["linting"]["check"], "ruff  check .");
  EXPECT_EQ(saved["linting"]["fix"], "ruff check --fix .");
  // With no words at all, the typed text alone still yields both "set" and the quoted phrase as a
  // single command.
  ASSERT_TRUE(dispatch_command("/building", std::nullopt, std::nullopt, "set \"npm run build\""));
  saved = Json::parse(slurp(rc()));
  EXPECT_EQ(saved["building"]["command"], "npm run build");
  // Without the typed text (a caller that has only the words) the words are used as they are.
  ASSERT_TRUE(dispatch_command("/testing", std::nullopt, Strings{"set", "make", "test"}));
  EXPECT_EQ(Json::parse(slurp(rc()))["testing"]["command"], "make test");
}

}  // namespace
}  // namespace zemble::command_handlers
