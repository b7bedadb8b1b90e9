/*
 * These tests pin down the model catalogue: its size and order, its uniqueness, id lookup and its
 * errors, and the rules linking each OpenRouter twin to its direct member. They also cover how the
 * two markups stack in prices, how fast variants differ from their base, and which optional fields
 * each vendor family sets. Vendor-dependent checks resolve a twin's vendor through replica_of, so
 * twins are held to the same field rules as their direct member.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "zemble/llm_roster.hpp"

namespace zemble {
namespace {

using M = LlmModel;

// Of the 53 members, 26 are direct and 27 are OpenRouter. Front and back are pinned, and the name
// set has 53 entries, so no name repeats.
TEST(ModelCatalogue, HasFiftyThreeMembersInDefinitionOrder) {
  const auto& all = LlmModel::members();
  ASSERT_EQ(all.size(), 53u);
  int direct = 0, openrouter = 0;
  std::set<std::string> names;
  for (LlmModel m : all) {
    (m.family() == LlmFamily::OPENROUTER ? openrouter : direct)++;
    names.insert(std::string(m.name()));
  }
  EXPECT_EQ(direct, 26);
  EXPECT_EQ(openrouter, 27);
  EXPECT_EQ(names.size(), 53u);
  EXPECT_EQ(all.front(), M::GPT_6_1_SOL_XHIGH);
  EXPECT_EQ(all[1], M::OR_GPT_6_1_SOL_XHIGH);
  EXPECT_EQ(all.back(), M::OR_MIMO_2_6_PRO);
  EXPECT_EQ(M(M::GEMINI_3_5_FLASH_LITE_LOW_FAST).name(), "GEMINI_3_5_FLASH_LITE_LOW_FAST");
}

// Every unordered pair is compared once: 53 members give 53*52/2 = 1378 comparisons.
TEST(ModelCatalogue, NoTwoMembersHaveEqualRecords) {
  const auto& all = LlmModel::members();
  for (std::size_t i = 0; i < all.size(); ++i)
    for (std::size_t j = i + 1; j < all.size(); ++j)
      EXPECT_FALSE(all[i].value() == all[j].value()) << all[i].name() << " " << all[j].name();
}

// Several members share an id. from_id returns the earliest in definition order; for example,
// GPT_6_1_SOL_LOW's id resolves to GPT_6_1_SOL_XHIGH.
TEST(ModelCatalogue, FromIdReturnsFirstMemberWithThatId) {
  struct Case {
    const char* id;
    LlmModel expected;
  };
  const Case kCases[] = {
      {"gpt-6-luna", M::GPT_6_LUNA_MAX},
      {"gemini-3.5-flash-lite", M::GEMINI_3_5_FLASH_LITE_HIGH},
      {"grok-4.3", M::GROK_4_3_HIGH},
      {"google/gemini-3.8-flash", M::OR_GEMINI_3_8_FLASH_HIGH},
      {"gpt-6.1-sol", M::GPT_6_1_SOL_XHIGH},
      {"openai/gpt-6.1-sol", M::OR_GPT_6_1_SOL_XHIGH},
      {"xiaomi/mimo-v2.6-pro", M::OR_MIMO_2_6_PRO},
      {"anthropic/claude-haiku-4.5", M::OR_CLAUDE_HAIKU_4_5},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(LlmModel::from_id(c.id), c.expected);
  }
  EXPECT_EQ(LlmModel::from_id(M(M::GPT_6_1_SOL_LOW).id()), M::GPT_6_1_SOL_XHIGH);
  // OR_MIMO_2_6_PRO is the one OpenRouter member without a direct twin, which is why later loops
  // skip it.
  EXPECT_FALSE(M(M::OR_MIMO_2_6_PRO).replica_of().has_value());
}

// Lookup is exact and case-sensitive. Member names, the empty string and an id missing its routing
// prefix all fail. The error text ends with the rejected input as given.
TEST(ModelCatalogue, FromIdRejectsUnknownIdsWithTheirText) {
  for (const char* bad : {"GPT-6.1-SOL", "GPT_6_1_SOL_XHIGH", "", "claude-haiku-4.5"}) {
    SCOPED_TRACE(bad);
    try {
      LlmModel::from_id(bad);
      FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Unknown LLM model: ") + bad);
    }
  }
}

// For each twin except OR_MIMO_2_6_PRO, the name is "OR_" plus the direct name, the context size
// matches, and each price is the direct price times OPENROUTER_MARKUP.
TEST(ModelCatalogue, TwinsMirrorTheirDirectMemberWithOpenRouterPrices) {
  for (LlmModel twin : LlmModel::members()) {
    if (twin.family() != LlmFamily::OPENROUTER || twin == M::OR_MIMO_2_6_PRO) continue;
    SCOPED_TRACE(std::string(twin.name()));
    ASSERT_TRUE(twin.replica_of().has_value());
    EXPECT_EQ("OR_" + *twin.replica_of(), twin.name());
    auto direct = LlmModel::from_name(*twin.replica_of());
    ASSERT_TRUE(direct.has_value());
    EXPECT_NE(direct->family(), LlmFamily::OPENROUTER);
    EXPECT_EQ(effective_context_size(twin), direct->value().context_size);
    EXPECT_DOUBLE_EQ(twin.input_cost(), direct->input_cost() * OPENROUTER_MARKUP);
    EXPECT_DOUBLE_EQ(twin.output_cost(), direct->output_cost() * OPENROUTER_MARKUP);
    if (direct->lc_input_cost()) {
      EXPECT_DOUBLE_EQ(*twin.lc_input_cost(), *direct->lc_input_cost() * OPENROUTER_MARKUP);
    }
    // The twin's record is copied and only the fields allowed to differ are overwritten with the
    // direct member's values. Full equality then shows that every other field matches.
    LlmModelTable same = twin.value();
    same.id = direct->id();
    same.family = direct->family();
    same.replica_of.reset();
    same.input_cost = direct->input_cost();
    same.output_cost = direct->output_cost();
    same.lc_input_cost = direct->lc_input_cost();
    same.lc_output_cost = direct->lc_output_cost();
    EXPECT_TRUE(same == direct->value());
  }
}

// Each markup is applied once: a direct price is base times ZEMBLE_MARKUP, and a twin multiplies
// that by OPENROUTER_MARKUP. For example, 0.6 becomes 0.6*ZEMBLE_MARKUP, and then
// 0.6*ZEMBLE_MARKUP*OPENROUTER_MARKUP, with no second ZEMBLE_MARKUP.
TEST(ModelCatalogue, PricesCarryTheMarkUpsOnce) {
  EXPECT_DOUBLE_EQ(M(M::GEMINI_3_5_FLASH_LITE_MEDIUM_FAST).input_cost(), 0.6 * ZEMBLE_MARKUP);
  EXPECT_DOUBLE_EQ(M(M::OR_GEMINI_3_5_FLASH_LITE_MEDIUM_FAST).input_cost(),
                   (0.6 * ZEMBLE_MARKUP) * OPENROUTER_MARKUP);
  EXPECT_DOUBLE_EQ(M(M::OR_MIMO_2_6_PRO).input_cost(), (0.43 * ZEMBLE_MARKUP) * OPENROUTER_MARKUP);
  EXPECT_DOUBLE_EQ(*M(M::GPT_6_LUNA_MEDIUM_FAST).lc_output_cost(), 1.5 * ZEMBLE_MARKUP);
  EXPECT_EQ(M(M::GPT_6_LUNA_MEDIUM_FAST).long_context_threshold(), 272000);
  EXPECT_EQ(M(M::CLAUDE_HAIKU_4_5).value().context_size, 200000);
}

TEST(ModelCatalogue, FastVariantsDifferOnlyInTierAndPrice) {
  // strip blanks the service tiers and every price field, so equality of the stripped records
  // shows that the fast variant changes nothing else.
  auto strip = [](LlmModelTable t) {
    t.openai_service_tier.reset();
    t.gemini_service_tier.reset();
    t.input_cost = t.output_cost = 0;
    t.lc_input_cost.reset();
    t.lc_output_cost.reset();
    return t;
  };
  EXPECT_TRUE(strip(M(M::GPT_6_LUNA_MEDIUM_FAST).value()) == strip(M(M::GPT_6_LUNA_MEDIUM).value()));
  EXPECT_EQ(M(M::GPT_6_LUNA_MEDIUM_FAST).openai_service_tier(), OpenAIServiceTier::FAST);
  EXPECT_TRUE(strip(M(M::GEMINI_3_5_FLASH_LITE_MEDIUM_FAST).value()) ==
              strip(M(M::GEMINI_3_5_FLASH_LITE_MEDIUM).value()));
  EXPECT_EQ(M(M::GEMINI_3_5_FLASH_LITE_MEDIUM_FAST).gemini_service_tier(), GeminiServiceTier::PRIORITY);
}

TEST(ModelCatalogue, FieldsAMemberDoesNotGiveAreAbsent) {
  EXPECT_FALSE(M(M::GPT_6_1_SOL_XHIGH).temperature());
  EXPECT_EQ(M(M::GEMINI_3_1_FLASH_LITE).gemini_thinking_level(), GeminiThinkingLevel::MINIMAL);
  for (LlmModel m : LlmModel::members()) {
    SCOPED_TRACE(std::string(m.name()));
    EXPECT_FALSE(m.openrouter_provider() || m.reasoning() || m.openai_verbosity() ||
                 m.gemini_thinking_budget());
    // A twin is held to its direct member's vendor rules, so its vendor is looked up through
    // replica_of.
    LlmFamily vendor = m.replica_of() ? LlmModel::from_name(*m.replica_of())->family() : m.family();
    if (m.family() != LlmFamily::OPENROUTER) {
      EXPECT_FALSE(m.replica_of());
    }
    // Only ANTHROPIC and XAI models set a temperature, and it is always 0.1.
    bool has_temperature = vendor == LlmFamily::ANTHROPIC || vendor == LlmFamily::XAI;
    EXPECT_EQ(m.temperature().has_value(), has_temperature);
    if (has_temperature) {
      EXPECT_DOUBLE_EQ(*m.temperature(), 0.1);
    }
    // Long-context prices and an OpenAI reasoning effort come together, and only for OPENAI and
    // XAI models.
    bool long_context = vendor == LlmFamily::OPENAI || vendor == LlmFamily::XAI;
    EXPECT_EQ(m.lc_input_cost().has_value(), long_context);
    EXPECT_EQ(m.openai_reasoning_effort().has_value(), long_context);
    EXPECT_EQ(m.gemini_thinking_level().has_value(), vendor == LlmFamily::GEMINI);
  }
}

}  // namespace
}  // namespace zemble
