// Epic condensing against the stand-in's scripted model: the prompt as sent, and the answers that
// are usable and those that are not.
#include "zemble/goal_sets/condense_epic.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "unit/llm/llm_fixture.hpp"

namespace zemble::testing {
namespace {

// The epic holds a blank line and a fenced code block, so the golden prompt file pins down how
// both are placed in the text sent to the model.
const char* kEpic = "Ship the importer.\n\n```python\nprint(\"x\")\n```\n";

// The first text in `value` that holds `part`, searched depth first.
std::string find_text(const Json& value, const std::string& part) {
  // A string is returned whole when it contains `part`. Arrays and objects are walked in order, so
  // the first match in document order wins. A miss gives "", which can never equal a non-empty
  // golden text.
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    return s.find(part) != std::string::npos ? s : "";
  }
  if (value.is_structured())
    for (const auto& item : value)
      if (auto found = find_text(item, part); !found.empty()) return found;
  return "";
}

// One scripted reply answers any request whose text contains the condensing prompt's opening
// phrase, so each test here scripts exactly the one call condense_epic makes.
class CondenseEpic : public LlmStandin {
 protected:
  void answer(Json reply) {
    scenario({{{"contains", "Summarize the epic below"}, {"reply", std::move(reply)}}});
  }
};

TEST_F(CondenseEpic, SendsTheGoldenPromptAndTrimsTheAnswer) {
  // The leading blanks and trailing newline must be gone from the result, so the answer is trimmed
  // before it is returned.
  answer({{"text", "  One sentence.\n"}});
  EXPECT_EQ(run_until_complete(condense_epic(kEpic)), "One sentence.");

  std::ifstream in(std::string(ZEMBLE_SOURCE_DIR) +
                   "/tests/unit/goal_sets/golden/condense_epic_prompt.txt");
  std::stringstream golden;
  golden << in.rdbuf();
  const Json sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(find_text(sent[0].at("payload"), "Summarize the epic below"), golden.str());
  EXPECT_EQ(_build_prompt(kEpic), golden.str());
}

TEST_F(CondenseEpic, ALongSummaryIsStillReturned) {
  // A 4000-character answer comes back unchanged, so no upper length limit is applied to the
  // summary.
  const std::string longer(4000, 'a');
  answer({{"text", longer}});
  EXPECT_EQ(run_until_complete(condense_epic("epic")), longer);
}

TEST_F(CondenseEpic, BlankAnswerIsAValueError) {
  // An answer of only blanks and newlines is empty once trimmed and must raise invalid_argument.
  // ADD_FAILURE catches the case where nothing is thrown.
  answer({{"text", " \n \n"}});
  try {
    run_until_complete(condense_epic("epic"));
    ADD_FAILURE() << "no error raised";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "The epic summarizer returned an empty or invalid summary.");
  }
}

}  // namespace
}  // namespace zemble::testing
