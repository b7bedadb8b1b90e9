/*
 * These tests check the table that maps each purpose and thinking level to a ranked model list.
 * levels_of and keys_of read PURPOSE_THINKING_MODEL_TABLE directly, while model_list_for is the
 * lookup under test, including its fallback to DEFAULT for a missing level. Address comparisons
 * tell lists shared by reference from lists that only hold equal members. The boost table is
 * checked to stay inside a model's family and to match CODING_MORE.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "zemble/ai/model_table.hpp"

namespace zemble::ai {
namespace {

using M = LlmModel;
using L = ThinkingLevel;
using P = LlmPurpose;

// This is a linear scan in table order. A purpose missing from the table throws, which fails the
// calling test.
const LevelMap& levels_of(P purpose) {
  for (const auto& [p, levels] : PURPOSE_THINKING_MODEL_TABLE)
    if (p == purpose) return levels;
  throw std::logic_error("missing purpose");
}

// Levels are returned in table order, so tests can also assert their order.
std::vector<L> keys_of(P purpose) {
  std::vector<L> keys;
  for (const auto& [l, list] : levels_of(purpose)) keys.push_back(l);
  return keys;
}

// The table has 16 purposes with 36 level entries in all. Each list holds 8 models, read as 4
// pairs of a direct member and its "OR_" twin in either order, covering 4 distinct vendors. Some
// members may never appear in any list.
TEST(ModelTable, EveryEntryIsFourVendorPairs) {
  ASSERT_EQ(PURPOSE_THINKING_MODEL_TABLE.size(), 16u);
  std::size_t entries = 0;
  const std::set<std::string> never_listed = {
      "GPT_6_LUNA_MAX", "GEMINI_3_7_FLASH_HIGH", "GEMINI_3_7_FLASH_MEDIUM", "GROK_4_3_HIGH",
      "OR_MIMO_2_6_PRO"};
  for (const auto& [purpose, levels] : PURPOSE_THINKING_MODEL_TABLE) {
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.front().first, L::DEFAULT);
    for (const auto& [level, list] : levels) {
      ++entries;
      SCOPED_TRACE(std::string(to_string(purpose)) + "/" + std::string(to_string(level)));
      ASSERT_EQ(list->size(), 8u);
      std::set<LlmFamily> vendors;
      for (std::size_t i = 0; i < 8; i += 2) {
        LlmModel a = (*list)[i], b = (*list)[i + 1];
        // Which member of the pair is direct is decided from the first member's family, so either
        // order is accepted.
        LlmModel direct = a.family() == LlmFamily::OPENROUTER ? b : a;
        LlmModel twin = a.family() == LlmFamily::OPENROUTER ? a : b;
        EXPECT_NE(direct.family(), LlmFamily::OPENROUTER);
        EXPECT_EQ(twin.name(), "OR_" + std::string(direct.name()));
        vendors.insert(direct.family());
      }
      EXPECT_EQ(vendors.size(), 4u);
      for (LlmModel m : *list) {
        std::string name(m.name());
        // rfind with position 0 tests for a prefix. Stripping "OR_" lets twins be checked against
        // the same never-listed names as their direct members.
        if (name.rfind("OR_", 0) == 0) name = name.substr(3);
        EXPECT_FALSE(never_listed.count(name)) << name;
      }
    }
  }
  EXPECT_EQ(entries, 36u);
}

TEST(ModelTable, CodingPurposesShareThePublishedLists) {
  for (P p : {P::GENERATE_CODE, P::REPAIR_TESTS, P::COMPILE_PROJECT, P::LINT_SOURCES}) {
    // The four coding purposes use the same level order, and each level points at the shared
    // CODING_ list object itself.
    EXPECT_EQ(keys_of(p), (std::vector<L>{L::DEFAULT, L::MORE, L::FAST, L::MAX}));
    EXPECT_EQ(&model_list_for(p, L::DEFAULT), &CODING_DEFAULT);
    EXPECT_EQ(&model_list_for(p, L::FAST), &CODING_FAST);
    EXPECT_EQ(&model_list_for(p, L::MORE), &CODING_MORE);
    EXPECT_EQ(&model_list_for(p, L::MAX), &CODING_MAX);
  }
  EXPECT_EQ(keys_of(P::SUGGEST_SOLUTION), (std::vector<L>{L::DEFAULT, L::FAST, L::MORE, L::MAX}));
  EXPECT_EQ(keys_of(P::CHAT), (std::vector<L>{L::DEFAULT, L::FAST, L::MORE, L::MAX}));
  EXPECT_EQ(keys_of(P::EPIC_GOALS), (std::vector<L>{L::DEFAULT, L::MAX}));
  EXPECT_EQ(keys_of(P::PLAN_SUBTASKS), (std::vector<L>{L::DEFAULT, L::MAX}));
  // Equal member by member but separate lists.
  EXPECT_EQ(model_list_for(P::EPIC_GOALS), CODING_MORE);
  EXPECT_NE(&model_list_for(P::EPIC_GOALS), &CODING_MORE);
  EXPECT_EQ(model_list_for(P::SUGGEST_SOLUTION, L::MAX), CODING_MAX);
  EXPECT_NE(&model_list_for(P::SUGGEST_SOLUTION, L::MAX), &CODING_MAX);
  EXPECT_EQ(DEFAULT_MODELS, CODING_DEFAULT);
  EXPECT_NE(&DEFAULT_MODELS, &CODING_DEFAULT);
}

// Within a pair, the direct member may come first or second, and the order is fixed per list.
TEST(ModelTable, ListsKeepTheirPairOrder) {
  EXPECT_EQ(model_list_for(P::CHAT, L::MAX),
            (ModelList{M::GPT_6_1_SOL_XHIGH, M::OR_GPT_6_1_SOL_XHIGH, M::OR_GEMINI_3_8_FLASH_HIGH,
                       M::GEMINI_3_8_FLASH_HIGH, M::GROK_4_6_HIGH, M::OR_GROK_4_6_HIGH,
                       M::OR_CLAUDE_OPUS_5_5, M::CLAUDE_OPUS_5_5}));
  EXPECT_EQ(CODING_MAX[2], M::GEMINI_3_8_FLASH_HIGH);
  EXPECT_EQ(CODING_MAX[4], M::OR_CLAUDE_OPUS_5_5);
  const ModelList& question = model_list_for(P::QUESTION_GOAL);
  const ModelList& chat = model_list_for(P::CHAT);
  EXPECT_EQ(question[4], M::GROK_4_3_MEDIUM);
  EXPECT_EQ(chat[4], M::GROK_4_3_LOW);
  // QUESTION_GOAL and CHAT share their first four entries and first differ at index 4.
  EXPECT_EQ(ModelList(question.begin(), question.begin() + 4), ModelList(chat.begin(), chat.begin() + 4));
  const ModelList& discover = model_list_for(P::DISCOVER_TESTS);
  const ModelList& light = model_list_for(P::SUMMARIES);
  EXPECT_EQ(discover[0], M::GPT_6_LUNA_MEDIUM);
  EXPECT_EQ(light[0], M::GPT_6_LUNA_LOW);
  // DISCOVER_TESTS and SUMMARIES differ only in their first pair. From index 2 on they are equal.
  EXPECT_EQ(ModelList(discover.begin() + 2, discover.end()), ModelList(light.begin() + 2, light.end()));
}

// A purpose without the requested level returns its DEFAULT list, by reference and not as a copy.
TEST(ModelTable, MissingLevelFallsBackToDefault) {
  EXPECT_EQ(&model_list_for(P::PLAN_SUBTASKS, L::MORE), &model_list_for(P::PLAN_SUBTASKS));
  EXPECT_EQ(model_list_for(P::PLAN_SUBTASKS, L::MORE), CODING_MORE);
  EXPECT_EQ(&model_list_for(P::SUMMARIES, L::MAX), &model_list_for(P::SUMMARIES, L::DEFAULT));
}

// A model boosts to its family's boost model, and a boost model maps to itself. OR_MIMO_2_6_PRO
// has no family entry and gets none. The boost models of both tables together are exactly the
// names in CODING_MORE.
TEST(ModelTable, BoostStaysInTheModelsFamily) {
  EXPECT_EQ(boost_model_for(M::GEMINI_3_1_FLASH_LITE), M::GEMINI_3_8_FLASH_MEDIUM);
  EXPECT_EQ(boost_model_for(M::GEMINI_3_8_FLASH_MEDIUM), M::GEMINI_3_8_FLASH_MEDIUM);
  EXPECT_EQ(boost_model_for(M::OR_GROK_4_3_LOW), M::OR_GROK_4_6_MEDIUM);
  EXPECT_EQ(boost_model_for(M::OR_CLAUDE_HAIKU_4_5), M::OR_CLAUDE_SONNET_5_5);
  EXPECT_EQ(boost_model_for(M::GPT_6_LUNA_LOW), M::GPT_6_1_SOL_MEDIUM);
  EXPECT_FALSE(boost_model_for(M::OR_MIMO_2_6_PRO));
  std::set<std::string> boosts;
  for (const auto& [f, m] : THINKING_BOOST_MODEL_TABLE.direct) {
    EXPECT_EQ(m.family(), f);
    boosts.insert(std::string(m.name()));
  }
  for (const auto& [f, m] : THINKING_BOOST_MODEL_TABLE.openrouter) {
    // OpenRouter boosts are keyed by their direct member's vendor, found through replica_of.
    EXPECT_EQ(LlmModel::from_name(*m.replica_of())->family(), f);
    boosts.insert(std::string(m.name()));
  }
  std::set<std::string> more;
  for (LlmModel m : CODING_MORE) more.insert(std::string(m.name()));
  EXPECT_EQ(boosts, more);
}

}  // namespace
}  // namespace zemble::ai
