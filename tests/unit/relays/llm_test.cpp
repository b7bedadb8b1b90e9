/*
 * These tests cover three helpers from the LLM call layer. One adds a billing block to the session
 * usage totals. One counts input tokens across the Gemini, OpenAI and chat message shapes. One
 * derives a relay timeout from a token count within fixed bounds.
 */
#include "zemble/ai/llm.hpp"

#include <gtest/gtest.h>

#include "zemble/state.hpp"

namespace zemble::ai {
namespace {

TEST(UsageUpdate, AddsTheBlockAndIgnoresNothing) {
  reset_state();
  // Null, an empty object, an array and a string are each rejected and leave the totals at zero.
  const Json nothing[] = {Json(), Json::object(), Json::array({1}), Json("x")};
  for (const auto& n : nothing) EXPECT_FALSE(update_usage_if_available(n));
  EXPECT_EQ(get_state().usage.input_tokens, 0);

  EXPECT_TRUE(
      update_usage_if_available({{"input_tokens", 100}, {"output_tokens", 20}, {"cost", 0.25}}));
  EXPECT_TRUE(
      update_usage_if_available({{"input_tokens", 5}, {"output_tokens", 1}, {"cost", 0.5}}));
  // A block without a cost still counts its tokens: the answer was paid for.
  EXPECT_TRUE(update_usage_if_available({{"input_tokens", 1}, {"output_tokens", "?"}}));
  const UsageState& u = get_state().usage;
  // 100+5+1 = 106 input tokens. Output is 20+1 = 21, because the "?" adds nothing. Cost is
  // 0.25+0.5 = 0.75.
  EXPECT_EQ(u.input_tokens, 106);
  EXPECT_EQ(u.output_tokens, 21);
  EXPECT_DOUBLE_EQ(u.session_cost, 0.75);
}

TEST(InputTokens, EveryShapeCountsItsTexts) {
  const std::string text = "Explain the tool runner's repeat guard in two sentences.";
  const long long plain = count_tokens(text);
  ASSERT_GT(plain, 0);
  EXPECT_EQ(count_input_tokens(Json(text)), plain);
  EXPECT_EQ(count_input_tokens(Json::array()), 0);
  // Each shape holds the text once, and the wrapping roles and keys add at most 10 tokens above
  // the plain count.
  const Json shapes[] = {
      Json::array({{{"role", "user"}, {"parts", Json::array({{{"text", text}}})}}}),  // Gemini
      Json::array(
          {{{"role", "user"},
            {"content", Json::array({{{"type", "input_text"}, {"text", text}}})}}}),  // OpenAI
      Json::array({{{"role", "user"}, {"content", text}}}),                           // chat
  };
  for (const auto& items : shapes) {
    SCOPED_TRACE(items.dump());
    EXPECT_GE(count_input_tokens(items, "any-model"), plain);
    EXPECT_LE(count_input_tokens(items, "any-model"), plain + 10);
  }
  // Function-call arguments given as a record count as their JSON text.
  const Json call = Json::array(
      {{{"role", "model"},
        {"parts", Json::array({{{"function_call",
                                 {{"name", "view_file"}, {"args", {{"filepath", text}}}}}}})}}});
  EXPECT_GT(count_input_tokens(call), plain);
}

TEST(RelayTimeout, GrowsWithTheRequestWithinBounds) {
  // Zero and negative counts clamp to the minimum, the timeout rises with the count, and a very
  // large count clamps to the maximum.
  EXPECT_DOUBLE_EQ(get_timeout_for_tokens(0), RELAY_MIN_TIMEOUT_SECONDS);
  EXPECT_DOUBLE_EQ(get_timeout_for_tokens(-5), RELAY_MIN_TIMEOUT_SECONDS);
  EXPECT_LT(get_timeout_for_tokens(10'000), get_timeout_for_tokens(200'000));
  EXPECT_DOUBLE_EQ(get_timeout_for_tokens(100'000'000), RELAY_MAX_TIMEOUT_SECONDS);
}

}  // namespace
}  // namespace zemble::ai
