// Goal directives and the issue record built from a goal text: the flag and value searches, the
// pattern table's removal, the warnings of invalid levels, and model-written text made inert.
#include "zemble/directives.hpp"

#include <gtest/gtest.h>

#include "zemble/build_issue.hpp"
#include "zemble/env.hpp"
#include "zemble/support/regex.hpp"
#include "zemble/utils.hpp"

namespace zemble {
namespace {

using Json = nlohmann::ordered_json;

// Returns what was printed since the last call as "style|text" and empties the buffer; the tests
// in this file use no session fixture, so they define this helper themselves.
std::vector<std::string> printed() {
  std::vector<std::string> out;
  for (const auto& p : utils::take_unprinted_output()) out.push_back(p.style + "|" + p.text.plain());
  return out;
}

class Directives : public ::testing::Test {
 protected:
  // Emptying the buffer first keeps lines printed by earlier tests out of these checks.
  void SetUp() override { utils::take_unprinted_output(); }
};

TEST_F(Directives, FlagsAndValuesFromTheEdgeList) {
  // Each case names the flags it expects to be true; focus, ignore and thinking default to empty,
  // empty and DEFAULT, so short cases only need a name and a text.
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> flags_set;  // keys that must be true; every other flag false
    Json focus = Json::array();
    Json ignore = Json::array();
    const char* thinking = "DEFAULT";
  };
  const std::vector<std::string> all = {"full_auto", "commit", "no_commit", "clarify", "no_clarify",
                                        "yolo",      "test",   "no_test",   "build",   "no_build"};
  // These cases pin the parsing rules. A flag matches in any case and needs no word boundary after
  // it, so #tests sets test, and a flag inside a value still counts. A value is trimmed, ends at
  // the first ), may span lines and keeps commas. A space before ( or a missing ) gives no value.
  // focus drops repeats while ignore keeps them.
  const Case kCases[] = {
      {"letter case does not matter", "go #FULL-AUTO", {"full_auto"}},
      {"no boundary after a flag", "fix #tests", {"test"}},
      {"a negated flag alone", "fix #no-test", {"no_test"}},
      {"both partners", "#commit and #no-commit", {"commit", "no_commit"}},
      {"a flag inside a value", "x #focus(#yolo)", {"yolo"}, {"#yolo"}},
      {"trimmed level in any case", "x #thinking( Max )", {}, {}, {}, "MAX"},
      {"empty value gives nothing", "x #focus(  ) #thinking()", {}},
      {"comma stays in one value", "#focus(a/*, b/*)", {}, {"a/*, b/*"}},
      {"value ends at the first )", "#focus(src/(x))", {}, {"src/(x"}},
      {"focus once, ignore as found", "#focus(a) #focus(a) #focus(b) #ignore(a) #ignore(a)", {},
       {"a", "b"}, {"a", "a"}},
      {"space before ( gives no value", "#focus (a)", {}},
      {"no ) at all gives no value", "#focus(a", {}},
      {"the value holds line breaks", "#ignore(\n build/ \n)", {}, {}, {"build/"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Json p = parse_user_input(c.text);
    // Every flag is checked in every case, so each case also proves that the flags it does not
    // list stay false.
    for (const auto& flag : all) {
      const bool want = std::find(c.flags_set.begin(), c.flags_set.end(), flag) != c.flags_set.end();
      EXPECT_EQ(p.at(flag).get<bool>(), want) << flag;
    }
    EXPECT_EQ(p.at("focus"), c.focus);
    EXPECT_EQ(p.at("ignore"), c.ignore);
    EXPECT_EQ(p.at("thinking"), c.thinking);
  }
  EXPECT_TRUE(printed().empty());  // none of these values is an invalid level
}

TEST_F(Directives, RecordKeysInOrderAndDirectivesAsWritten) {
  // The four directives are cut out of the goal; the spaces on both sides of #Commit remain, which
  // gives "Fix it  then". directives keeps each match as written and in order, and the family
  // value is upper-cased.
  const Json p = parse_user_input("Fix it #Commit then #commit #focus(src/**) #llm-family(gemini)");
  std::vector<std::string> keys;
  for (const auto& [k, v] : p.items()) keys.push_back(k);
  // The record is an ordered_json, so the order of its keys is part of what this test pins.
  EXPECT_EQ(keys, (std::vector<std::string>{"goal", "full_auto", "commit", "no_commit", "thinking",
                                            "llm_family", "focus", "ignore", "directives",
                                            "clarify", "no_clarify", "yolo", "test", "no_test",
                                            "build", "no_build"}));
  EXPECT_EQ(p.at("directives"), Json({"#Commit", "#commit", "#focus(src/**)", "#llm-family(gemini)"}));
  EXPECT_EQ(p.at("goal"), "Fix it  then");  // inner spaces stay, the ends are trimmed
  EXPECT_EQ(p.at("llm_family"), "GEMINI");
  // A text made only of directives leaves an empty goal.
  EXPECT_EQ(parse_user_input("#yolo #full-auto  #no-test").at("goal"), "");
}

TEST_F(Directives, LastValidLevelWinsAndInvalidOnesWarnInOrder) {
  // Values are upper-cased before they are checked. MAX is valid and ends as the level, while HUGE
  // after it only warns. OPENAI is the valid family. Exactly two yellow warnings are expected, the
  // thinking one before the family one.
  const Json p = parse_user_input(
      "#thinking(fast) #llm-family(nope) #thinking(max) #thinking(huge) #llm-family(openai)");
  EXPECT_EQ(p.at("thinking"), "MAX");
  EXPECT_EQ(p.at("llm_family"), "OPENAI");
  EXPECT_EQ(printed(), (std::vector<std::string>{"yellow|\nInvalid #thinking value: HUGE",
                                                 "yellow|\nInvalid #llm-family value: NOPE"}));
  // With no valid value at all, thinking stays DEFAULT, llm_family stays null, and two warnings
  // are printed.
  const Json none = parse_user_input("#thinking(lots) #llm-family(x)");
  EXPECT_EQ(none.at("thinking"), "DEFAULT");
  EXPECT_TRUE(none.at("llm_family").is_null());
  EXPECT_EQ(printed().size(), 2u);
}

TEST_F(Directives, StripAllDirectivesPatternByPattern) {
  // Each table pattern's matches are removed and the ends trimmed while inner spaces stay, so two
  // spaces remain where #YOLO stood; an empty table only trims.
  EXPECT_EQ(strip_all_directives("  a #YOLO b #focus(x) ", env::GOAL_DIRECTIVE_REGEX), "a  b");
  EXPECT_EQ(strip_all_directives("  plain  ", Json::object()), "plain");
  // Each pattern works on the previous one's output, trimmed in between.
  EXPECT_EQ(strip_all_directives("xa b", Json{{"1", "^x"}, {"2", "^a"}}), "b");
  // A table that is not an object, or a pattern that does not compile, throws
  // std::invalid_argument.
  EXPECT_THROW(strip_all_directives("a", Json()), std::invalid_argument);
  EXPECT_THROW(strip_all_directives("a", Json{{"bad", "("}}), std::invalid_argument);
}

TEST_F(Directives, EveryTablePatternCompilesAloneAndNeverMatchesEmptyText) {
  for (const auto& [name, pattern] : env::GOAL_DIRECTIVE_REGEX.items()) {
    SCOPED_TRACE(name);
    // Each pattern is compiled separately, must not match empty text, and must match its own
    // directive, with (v) added for the four directives that take a value.
    const support::Regex alone(pattern.get<std::string>(), true);
    EXPECT_FALSE(alone.search(""));
    EXPECT_TRUE(alone.search("#" + name + (name == "focus" || name == "ignore" ||
                                                   name == "thinking" || name == "llm-family"
                                               ? "(v)"
                                               : "")));
  }
}

TEST_F(Directives, ModelWrittenDirectivesAreMadeInertVisiblyAndReversibly) {
  const std::string model_text = "Add login #YOLO, #full-auto and #focus(src/**) #tests #no-commit; #tag stays";
  // The model's directives are rewritten so that the parser finds no flag, no focus and no
  // directive in the result, while #tag, which is not a directive, is left as written.
  const std::string inert = neutralise_directives(model_text, "test");
  const Json p = parse_user_input(inert);
  for (const char* flag : {"yolo", "full_auto", "test", "no_commit", "commit"})
    EXPECT_FALSE(p.at(flag).get<bool>()) << flag;
  EXPECT_TRUE(p.at("focus").empty());
  EXPECT_TRUE(p.at("directives").empty());
  EXPECT_NE(inert.find("\xEF\xBC\x83YOLO"), std::string::npos);
  EXPECT_NE(inert.find("#tag stays"), std::string::npos);
  // Putting # back in place of each 3-byte NEUTRALISED_HASH restores the model's text exactly, so
  // the rewrite loses nothing.
  std::string restored = inert;
  for (auto pos = restored.find(NEUTRALISED_HASH); pos != std::string::npos;
       pos = restored.find(NEUTRALISED_HASH))
    restored.replace(pos, 3, "#");
  EXPECT_EQ(restored, model_text);
  // The user's own directives, added after, still count.
  EXPECT_TRUE(parse_user_input(inert + "\n#yolo").at("yolo").get<bool>());
  // Text without any directive comes back unchanged.
  EXPECT_EQ(neutralise_directives("nothing here", "test"), "nothing here");
}

TEST(BuildIssue, EmptyTextGivesTheTwentyKeysWithDefaults) {
  // In the empty issue, focus defaults to ** and user_lists holds its own focus and ignore;
  // comparing the dump() strings also checks the key order.
  const Json issue = build_issue("");
  const Json want = Json::parse(R"({"goal": "", "files": [], "focus": ["**"], "ignore": [],
    "modified_files": [], "deltas": [], "full_auto": false, "clarify": false,
    "no_clarify": false, "commit": false, "no_commit": false, "yolo": false,
    "thinking": "DEFAULT", "llm_family": null, "directives": [], "test": false,
    "no_test": false, "build": false, "no_build": false,
    "user_lists": {"focus": ["**"], "ignore": []}})");
  EXPECT_EQ(issue.dump(), Json(want).dump());
}

TEST(BuildIssue, ValuesFillBothListPairsWhichStayApart) {
  // focus drops the repeated a and the empty #focus() adds nothing, ignore keeps both b entries,
  // and thinking reads back as MORE.
  Json issue = build_issue("Do #focus(a) #focus(a) #ignore(b) #ignore(b) #thinking(more) #focus()");
  EXPECT_EQ(issue.at("focus"), Json({"a"}));
  EXPECT_EQ(issue.at("ignore"), Json({"b", "b"}));
  EXPECT_EQ(issue.at("user_lists"), Json({{"focus", {"a"}}, {"ignore", {"b", "b"}}}));
  EXPECT_EQ(issue_thinking(issue), ThinkingLevel::MORE);
  // user_lists holds separate copies: pushing c there leaves focus as it is, and pushing d onto
  // focus leaves user_lists as it is.
  issue["user_lists"]["focus"].push_back("c");
  EXPECT_EQ(issue.at("focus"), Json({"a"}));
  issue["focus"].push_back("d");
  EXPECT_EQ(issue.at("user_lists").at("focus"), Json({"a", "c"}));
  // With only an empty focus value, user_lists.focus also falls back to **.
  EXPECT_EQ(build_issue("x #focus( )").at("user_lists").at("focus"), Json({"**"}));
}

TEST(BuildIssue, LevelAndFamilyReadFromNamesOrValues) {
  // issue_thinking accepts lower-case text and gives DEFAULT for a missing key, and a null
  // llm_family gives nullopt.
  EXPECT_EQ(issue_thinking(Json{{"thinking", "max"}}), ThinkingLevel::MAX);
  EXPECT_EQ(issue_thinking(Json::object()), ThinkingLevel::DEFAULT);
  EXPECT_EQ(issue_llm_family(Json{{"llm_family", "GEMINI"}}), LlmFamily::GEMINI);
  EXPECT_EQ(issue_llm_family(Json{{"llm_family", nullptr}}), std::nullopt);
}

}  // namespace
}  // namespace zemble
