// The shared reading of the goal's thinking level and family, the code-writing stage's level for a
// request, and the deletion scope it opens.
#include <gtest/gtest.h>

#include "unit/tools/tool_fixture.hpp"
#include "zemble/execution/generate_code.hpp"
#include "zemble/build_issue.hpp"
#include "zemble/thinking_level.hpp"

namespace zemble::testing {
namespace {

using Json = nlohmann::ordered_json;
using execution::code::_deletion_paths;
using execution::code::_select_thinking_for_call;

// Each case pairs a raw issue value with the level it must normalise to. Names match in any case
// but must match exactly, so "max " with a trailing blank, an unknown word, null, a number and an
// array all fall to DEFAULT.
TEST(IssueThinking, NamesInAnyCaseElseDefault) {
  struct Case {
    Json raw;
    ThinkingLevel level;
  };
  const Case kCases[] = {
      {"more", ThinkingLevel::MORE},    {"More", ThinkingLevel::MORE},
      {"MAX", ThinkingLevel::MAX},      {"fast", ThinkingLevel::FAST},
      {"max ", ThinkingLevel::DEFAULT}, {"turbo", ThinkingLevel::DEFAULT},
      {nullptr, ThinkingLevel::DEFAULT}, {3, ThinkingLevel::DEFAULT},
      {Json::array({"MAX"}), ThinkingLevel::DEFAULT},
  };
  for (const auto& c : kCases) EXPECT_EQ(normalize_issue_thinking(c.raw), c.level) << c.raw.dump();
  // A record without a "thinking" key and a null record both read as DEFAULT instead of failing.
  EXPECT_EQ(issue_thinking(Json{{"goal", "x"}}), ThinkingLevel::DEFAULT);
  EXPECT_EQ(issue_thinking(Json(nullptr)), ThinkingLevel::DEFAULT);
  // The family is also read in any case; a null value or a missing key gives no family (nullopt)
  // rather than a default.
  EXPECT_EQ(issue_llm_family(Json{{"llm_family", "GEMINI"}}), LlmFamily::GEMINI);
  EXPECT_EQ(issue_llm_family(Json{{"llm_family", "openai"}}), LlmFamily::OPENAI);
  EXPECT_EQ(issue_llm_family(Json{{"llm_family", nullptr}}), std::nullopt);
  EXPECT_EQ(issue_llm_family(Json::object()), std::nullopt);
}

class CodeStage : public ToolProject {
 protected:
  void SetUp() override {
    ToolProject::SetUp();
    // The stage logs through a logger of its own; capture it with the root log.
    auto log = logger::get_logger("generate_code");
    log->sinks().push_back(sink_);
    // Info level is needed for the elevation message that ThinkingLevelForTheRequest looks for to
    // be emitted.
    log->set_level(spdlog::level::info);
  }
  void TearDown() override {
    // The logger outlives the test, so the sink is taken off it before the base teardown; this
    // stops it writing into this fixture's sink afterwards.
    std::erase(logger::get_logger("generate_code")->sinks(), sink_);
    ToolProject::TearDown();
  }
  void issue(Json value) { get_workflow_state().issue = std::move(value); }
};

TEST_F(CodeStage, ThinkingLevelForTheRequest) {
  // dev_time is text here, but the log line expects "dev_time=6.0", so it is read as a number. 6
  // elevates, while the case with 4 stays at DEFAULT.
  const Json big = {{"task_id", "ST-2"}, {"dev_time", "6"}};
  struct Case {
    const char* name;
    Json thinking;  // the issue's; null: no key
    Json override_level;
    std::optional<Json> subtask;
    ThinkingLevel expected;
  };
  // Precedence shown by the cases: the issue's own level first, then the override, then the
  // subtask estimate. A name that fails to normalise, like "max ", lets the override through.
  const Case kCases[] = {
      {"goal level wins over the override", "FAST", "MORE", std::nullopt, ThinkingLevel::FAST},
      {"goal level by value text", "max", nullptr, std::nullopt, ThinkingLevel::MAX},
      {"a name with a blank falls to the override", "max ", "MORE", std::nullopt,
       ThinkingLevel::MORE},
      {"no level anywhere", nullptr, nullptr, std::nullopt, ThinkingLevel::DEFAULT},
      {"long subtask", nullptr, nullptr, big, ThinkingLevel::MORE},
      {"subtask at the threshold", nullptr, nullptr, Json{{"dev_time", 4}}, ThinkingLevel::DEFAULT},
      {"subtask estimate not a number", nullptr, nullptr, Json{{"dev_time", "n/a"}},
       ThinkingLevel::DEFAULT},
      {"empty subtask record", nullptr, nullptr, Json::object(), ThinkingLevel::DEFAULT},
      {"override beats the estimate", nullptr, "FAST", big, ThinkingLevel::FAST},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The proposal's dev_time of 40 is present in every case, yet no case without a subtask is
    // elevated, so only the subtask's own estimate counts.
    Json record = {{"goal", "g"}, {"proposal", {{"dev_time", 40}}}};
    // A null thinking means the key is left out of the record, not stored as null.
    if (!c.thinking.is_null()) record["thinking"] = c.thinking;
    issue(record);
    EXPECT_EQ(_select_thinking_for_call(c.subtask, c.override_level), c.expected);
  }
  bool logged = false;
  // The line names the subtask by task_id and prints the estimate as a decimal.
  for (const auto& l : logs())
    logged = logged || l == "info Elevating thinking to MORE for subtask ST-2 due to dev_time=6.0";
  EXPECT_TRUE(logged);
}

TEST_F(CodeStage, DeletionScopeFollowsTheProposal) {
  issue({{"goal", "g"}});
  // With no proposal the scope is an empty list: deletion is open but nothing is authorised.
  EXPECT_EQ(_deletion_paths(std::nullopt), std::vector<std::string>{});
  issue({{"goal", "g"}, {"proposal", {{"remove_files", {"a.py", "b.py"}}}}});
  // With no subtask, the proposal's whole remove_files list is the scope, in its order.
  EXPECT_EQ(_deletion_paths(std::nullopt), (std::vector<std::string>{"a.py", "b.py"}));
  // A subtask keeps only what the proposal authorised, compared as normalised paths.
  EXPECT_EQ(_deletion_paths(Json{{"remove_files", {"./b.py", "c.py"}}}),
            std::vector<std::string>{"./b.py"});
  // An empty subtask record authorises nothing.
  EXPECT_EQ(_deletion_paths(Json::object()), std::vector<std::string>{});
  // Outside goal mode no deletion scope is opened at all, which is nullopt rather than an empty
  // list.
  get_workflow_state().workflow_mode = "epic";
  EXPECT_EQ(_deletion_paths(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace zemble::testing
