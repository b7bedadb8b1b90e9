// Checking a model's final answer: the verdicts, the corrective text and the per-attempt limit.
#include "zemble/ai/validate_final_answer.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/reply_formats.hpp"

namespace zemble::ai {
namespace {

using Json = nlohmann::ordered_json;
namespace rf = reply_formats;

// Each test gets a fresh FinalAnswerState and a 64-line ring buffer attached to the root logger
// for that test only, so the logs can be compared exactly.
class FinalAnswerCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    // With "%l %v", lines read like "warning Bad final answer received", the form the expectations
    // use.
    sink_->set_pattern("%l %v");
    auto log = logger::get_logger("root");
    log->sinks().push_back(sink_);
    log->set_level(spdlog::level::info);
  }
  // Removes the sink from the shared root logger; otherwise every test would leave one more sink
  // attached.
  void TearDown() override { std::erase(logger::get_logger("root")->sinks(), sink_); }
  std::vector<std::string> logs() const {
    // Formatted lines keep their line terminator. Trimming trailing \n and \r lets them be
    // compared with plain strings.
    auto lines = sink_->last_formatted();
    for (auto& l : lines)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return lines;
  }

  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  FinalAnswerState state_;
};

const Json kGoodGoal = Json::parse(R"({"short_desc": "s", "text": "t", "dev_time": 2})");
// Lacks text and dev_time, so Goal validation fails.
const Json kBadGoal = Json::parse(R"({"short_desc": "s"})");

// A default-constructed state works without start_final_answer_session. The good answer leaves
// count at 0 and the one bad answer raises it to 1.
TEST_F(FinalAnswerCheckTest, GoodAnswerSucceedsWithoutAStartedSession) {
  FinalAnswerState fresh;  // no start_final_answer_session call
  const auto r = validate_final_answer(kGoodGoal, rf::Goal(), fresh);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.text, "SUCCESS");
  EXPECT_EQ(r.answer, kGoodGoal);
  const auto bad = validate_final_answer(kBadGoal, rf::Goal(), fresh);
  EXPECT_FALSE(bad.success);
  EXPECT_EQ(fresh.count, 1);
}

// With GEMINI, the string "5" becomes the integer 5. In GoalDeltas, the string "false" becomes the
// boolean false. Conversions are not failures, so count stays 0 across both calls.
TEST_F(FinalAnswerCheckTest, LenientValuesArriveConverted) {
  const Json answer =
      Json::parse(R"({"short_desc": "s", "text": "t", "dev_time": "5", "extra": [1]})");
  const auto r = validate_final_answer(answer, rf::Goal(), state_, LlmFamily::GEMINI);
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.answer.at("dev_time"), 5);
  EXPECT_TRUE(r.answer.at("dev_time").is_number_integer());
  EXPECT_EQ(r.answer.at("extra"), Json::array({1}));  // undeclared keys pass untouched
  const auto deltas = validate_final_answer(
      Json::parse(R"({"deltas": [{"filepath": "a", "deleted": "false", "explanation": "e"}]})"),
      rf::GoalDeltas(), state_);
  ASSERT_TRUE(deltas.success);
  EXPECT_EQ(deltas.answer.at("deltas").at(0).at("deleted"), false);
  EXPECT_EQ(state_.count, 0);
}

// Within one attempt the third bad answer throws, whatever good answers came between. For example,
// "bgnX" throws on X because b, n and X are the three bad ones. start_final_answer_session sets
// the count back to zero, so "bnrbbX" throws only at the third bad answer after r.
TEST_F(FinalAnswerCheckTest, VerdictSequencesWithinAnAttempt) {
  struct Case {
    const char* name;
    // g: good answer, b: a field missing, n: a number instead of a record, r: start a new attempt,
    // X: a list instead of a record, which must be the third bad answer and throw
    std::string steps;
  };
  const Case kCases[] = {
      {"bad bad good", "bbg"},
      {"third bad answer ends the attempt", "bnX"},
      {"good answers do not reset the count", "bgnX"},
      {"a new attempt counts from zero", "bnrbbX"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FinalAnswerState state;
    start_final_answer_session(state);
    for (char step : c.steps) {
      if (step == 'r') {
        start_final_answer_session(state);
      } else if (step == 'X') {
        try {
          // A list is not a record, so it counts as a bad answer.
          validate_final_answer(Json::array({1, 2}), rf::Goal(), state);
          ADD_FAILURE() << "no error";
        } catch (const ZembleFinalAnswerError& e) {
          EXPECT_STREQ(e.what(), "Bad final_answer repeated 3 times.");
        }
      } else {
        const Json answer = step == 'g' ? kGoodGoal : step == 'b' ? kBadGoal : Json(42);
        const auto r = validate_final_answer(answer, rf::Goal(), state);
        EXPECT_EQ(r.success, step == 'g');
      }
    }
  }
}

// The third call logs its own warning first, then the repeated-answer warning, and only then
// throws.
TEST_F(FinalAnswerCheckTest, ThirdBadAnswerLogsBothWarnings) {
  validate_final_answer(kBadGoal, rf::Goal(), state_);
  validate_final_answer(kBadGoal, rf::Goal(), state_);
  EXPECT_EQ(logs(), (std::vector<std::string>{"warning Bad final answer received",
                                              "warning Bad final answer received"}));
  EXPECT_THROW(validate_final_answer(kBadGoal, rf::Goal(), state_), ZembleFinalAnswerError);
  EXPECT_EQ(logs(), (std::vector<std::string>{"warning Bad final answer received",
                                              "warning Bad final answer received",
                                              "warning Bad final answer received",
                                              "warning Bad final_answer repeated 3 times."}));
}

TEST_F(FinalAnswerCheckTest, CorrectiveTextListsEachErrorAndTheToolSchema) {
  const auto r =
      validate_final_answer(Json::parse(R"({"note": "caf\u00e9"})"), rf::CommandDesc(), state_);
  ASSERT_FALSE(r.success);
  EXPECT_EQ(r.text, R"(
ERROR: Bad call to final_answer. Try again to complete the task.

# Error Details
```json
[
  {
    "type": "missing",
    "loc": [
      "command"
    ],
    "msg": "Field required",
    "input": {
      "note": "caf\u00e9"
    }
  },
  {
    "type": "missing",
    "loc": [
      "explanation"
    ],
    "msg": "Field required",
    "input": {
      "note": "caf\u00e9"
    }
  }
]
```

# final_answer Tool Schema
```json
{
  "type": "function",
  "function": {
    "name": "final_answer",
    "description": "Use this tool to construct the final answer to the user. Its output should be returned to the user as the final answer.",
    "parameters": {
      "type": "object",
      "properties": {
        "command": {
          "type": "string",
          "description": "The shell command"
        },
        "explanation": {
          "type": "string",
          "description": "A brief explanation for why this command needs to be run"
        }
      },
      "required": [
        "command",
        "explanation"
      ],
      "additionalProperties": false
    },
    "strict": true
  }
}
```
)");
}

// For GEMINI, name sits at the top level of the schema with no function wrapper, and
// additionalProperties appears nowhere in the text.
TEST_F(FinalAnswerCheckTest, CorrectiveTextRepeatsTheDeclaredShape) {
  const auto r = validate_final_answer(Json::object(), rf::Questions(), state_, LlmFamily::GEMINI);
  ASSERT_FALSE(r.success);
  EXPECT_NE(r.text.find("# final_answer Tool Schema\n```json\n{\n  \"name\": \"final_answer\","),
            std::string::npos);
  EXPECT_EQ(r.text.find("additionalProperties"), std::string::npos);
}

}  // namespace
}  // namespace zemble::ai
