// Request building of the LLM call layer without a network: the message history, the Gemini and
// chat-completions builders, the thinking boost, the 402 search and the tool-call wrapper.
#include <gtest/gtest.h>

#include "zemble/ai/ask_llm.hpp"
#include "zemble/ai/chat_log.hpp"
#include "zemble/ai/gemini.hpp"
#include "zemble/ai/generic.hpp"
#include "zemble/ai/model_table.hpp"
#include "zemble/ai/openai.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"

namespace zemble::ai {
namespace {

// Builds one role and content message in the history shape these tests use.
Json msg(const char* role, Json content) {
  return {{"role", role}, {"content", std::move(content)}};
}

TEST(ChatLog, PromptEndsTheHistoryOnce) {
  const Json user_p = msg("user", "P");
  struct Case {
    Json messages;
    Json expected;
  };
  // The prompt is appended as a user message unless the history already ends with that same user
  // message. A matching assistant message, or a user prompt earlier in the history, still gets it
  // appended. Null and empty histories both give just the prompt. Extra keys such as "name" are
  // dropped.
  const std::vector<Case> cases = {
      {nullptr, Json::array({user_p})},
      {Json::array(), Json::array({user_p})},
      {Json::array({msg("system", "S"), user_p}), Json::array({msg("system", "S"), user_p})},
      {Json::array({msg("user", "Q")}), Json::array({msg("user", "Q"), user_p})},
      {Json::array({msg("assistant", "P")}), Json::array({msg("assistant", "P"), user_p})},
      {Json::array({user_p, msg("assistant", "R")}),
       Json::array({user_p, msg("assistant", "R"), user_p})},
      {Json::array({{{"role", "assistant"}, {"content", ""}, {"name", "x"}}}),
       Json::array({msg("assistant", ""), user_p})},
  };
  for (const auto& c : cases) {
    // The copy is compared afterwards to prove that build_provider_history leaves its input
    // untouched.
    const Json before = c.messages;
    EXPECT_EQ(build_provider_history(c.messages, "P"), c.expected) << c.messages;
    EXPECT_EQ(c.messages, before);
  }
}

TEST(ChatLog, RefusesAnythingButTextMessages) {
  const char* value_msg =
      "history messages must contain only text system, user, or assistant messages";
  // A wrong or differently cased role, a missing role, null content, or non-string content
  // anywhere in the list gives a HistoryValueError. The third message in the last case shows that
  // every message is checked, not only the first.
  for (const Json& bad :
       {Json::array({msg("tool", "x")}), Json::array({msg("User", "x")}),
        Json::array({{{"content", "x"}}}), Json::array({msg("assistant", nullptr)}),
        Json::array({msg("user", "a"), msg("user", "b"), msg("user", Json::array())})}) {
    try {
      copy_canonical_history(bad);
      ADD_FAILURE() << bad;
    } catch (const HistoryValueError& e) {
      EXPECT_STREQ(e.what(), value_msg);
    }
  }
  // The wrong shape throws HistoryTypeError instead: a non-array history, or entries that are not
  // objects.
  EXPECT_THROW(copy_canonical_history(msg("user", "x")), HistoryTypeError);
  EXPECT_THROW(copy_canonical_history("text"), HistoryTypeError);
  EXPECT_THROW(copy_canonical_history(Json::array({nullptr})), HistoryTypeError);
  EXPECT_THROW(copy_canonical_history(Json::array({"text"})), HistoryTypeError);
}

TEST(GeminiBuilders, HistorySystemInstructionAndConfig) {
  const Json conv = Json::array(
      {msg("system", "S1"), msg("user", "Q"), msg("system", "S2"), msg("assistant", "R")});
  // System messages are lifted out of the history and joined with blank lines, and the extra
  // instruction "E" goes last. Assistant turns become role "model", and the prompt closes the
  // contents as a user turn.
  auto [contents, instruction] = _prepare_gemini_history(conv, std::string("E"), "P");
  EXPECT_EQ(instruction, "S1\n\nS2\n\nE");
  EXPECT_EQ(contents, Json::parse(R"([{"role":"user","parts":[{"text":"Q"}]},
      {"role":"model","parts":[{"text":"R"}]},{"role":"user","parts":[{"text":"P"}]}])"));
  // An empty extra instruction with no system messages gives no instruction at all. Empty system
  // messages, though, are still joined, so two of them give "\n\n".
  EXPECT_EQ(_prepare_gemini_history(nullptr, std::string(""), "P").second, std::nullopt);
  EXPECT_EQ(_prepare_gemini_history(Json::array({msg("system", ""), msg("system", "")}),
                                    std::nullopt, "P")
                .second,
            "\n\n");

  const Json schema = Json::parse(R"({"type":"function","name":"f","description":"d","strict":true,
      "parameters":{"type":"object","properties":{"o":{"type":"object","additionalProperties":false}},
      "required":["o"],"additionalProperties":false}})");
  // Sanitising drops "type", "strict" and the top-level additionalProperties, but keeps a nested
  // object's additionalProperties.
  const Json decl = sanitize_function_schemas(Json::array({schema}))[0];
  EXPECT_EQ(decl, Json::parse(R"({"name":"f","description":"d","parameters":{"type":"object",
      "properties":{"o":{"type":"object","additionalProperties":false}},"required":["o"]}})"));

  const LlmModel gemini = *LlmModel::from_name("GEMINI_3_8_FLASH_HIGH");
  EXPECT_EQ(_gen_model_config(gemini), Json({{"thinking_config", {{"thinking_level", "high"}}}}));
}

TEST(ThinkingBoost, BoostModelGetsOnlyItsOwnSettings) {
  reset_state();
  for (LlmModel m : LlmModel::members()) {
    // Each model is checked both ways: with the boost off, the params and model id come back
    // unchanged.
    Json params = _set_model_params(m);
    params["temperature"] = 12345;  // a setting of the original model the boost model may lack
    params["tools"] = Json::array({"t"});
    params["tool_choice"] = "auto";
    get_workflow_state().issue["thinking_boost"] = false;
    EXPECT_EQ(_apply_thinking_boost(m, params).second, params);
    EXPECT_EQ(_apply_thinking_boost(m), m.id());

    get_workflow_state().issue["thinking_boost"] = true;
    const LlmModel boost = get_boost_model(m);
    auto [used, boosted] = _apply_thinking_boost(m, params);
    // With the boost on, the params are rebuilt from the boost model, so the original's
    // temperature is lost; tools and tool_choice are carried over.
    Json expected = _set_model_params(boost);
    expected["tools"] = params["tools"];
    expected["tool_choice"] = "auto";
    EXPECT_EQ(used, boost) << m.name();
    EXPECT_EQ(boosted, expected) << m.name();
    EXPECT_EQ(_apply_thinking_boost(m), boost.id());
  }
}

TEST(Roster, PreferredFamilyFirstOtherwiseTheTableOrder) {
  // Without a preferred family the roster is the table as it stands.
  const ModelList& table = model_list_for(LlmPurpose::CHAT, ThinkingLevel::MORE);
  EXPECT_EQ(get_llm_roster(LlmPurpose::CHAT, ThinkingLevel::MORE), table);
  const std::vector<LlmModel> roster =
      get_llm_roster(LlmPurpose::CHAT, ThinkingLevel::MORE, LlmFamily::ANTHROPIC);
  // A preferred family reorders the same models so that its members come first as one block.
  EXPECT_TRUE(std::is_permutation(roster.begin(), roster.end(), table.begin(), table.end()));
  ASSERT_FALSE(roster.empty());
  EXPECT_EQ(roster.front().family(), LlmFamily::ANTHROPIC);
  EXPECT_TRUE(std::is_partitioned(roster.begin(), roster.end(),
                                  [](LlmModel m) { return m.family() == LlmFamily::ANTHROPIC; }));
}

TEST(GenericBuilders, ModelParamsAndAnswerText) {
  const Json p = _set_model_params(*LlmModel::from_name("OR_GPT_6_LUNA_LOW"));
  EXPECT_EQ(p.value("reasoning_effort", ""), "low");
  EXPECT_FALSE(_set_model_params(*LlmModel::from_name("CLAUDE_HAIKU_4_5")).contains("extra_body"));
  Json kept = {{"temperature", 0.7}};
  // Settings already present are kept, and "model" is set to the model's id.
  kept = _set_model_params(*LlmModel::from_name("CLAUDE_HAIKU_4_5"), kept);
  EXPECT_EQ(kept["model"], LlmModel::from_name("CLAUDE_HAIKU_4_5")->id());

  // Null content gives null, and a reply without "choices" gives an empty string. An empty
  // "choices" list is an error.
  EXPECT_EQ(_output_text(Json::parse(R"({"choices":[{"message":{"content":null}}]})")), nullptr);
  EXPECT_EQ(_output_text(Json::object()), "");
  try {
    _output_text(Json::parse(R"({"choices":[]})"));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The model gave no answer.");
  }
  // A null content key is removed from the message; the other keys stay.
  EXPECT_EQ(_clean_message(Json::parse(R"({"role":"assistant","content":null,"tool_calls":[]})")),
            Json::parse(R"({"role":"assistant","tool_calls":[]})"));
}

TEST(AskLlmParts, FirstAnswerOfAnEmptyListIsAnOrdinaryError) {
  try {
    first_answer(Json::array());
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The model gave no answer.");
  }
  EXPECT_EQ(first_answer(Json::array({"a"})), "a");
}

// Runs f and returns whatever it threw, or null when it returns normally.
std::exception_ptr capture(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(AskLlmParts, PaymentRefusalFoundAlongTheCauseChain) {
  auto status = [](int code) { return http::HttpStatusError("HTTP error", code, "{}"); };
  struct Case {
    const char* name;
    std::exception_ptr e;
    bool expected;
  };
  // The 402 is found directly, through std::throw_with_nested, and through a ZembleError cause
  // that itself wraps a nested 402. A 500 at any depth is not a refusal, and a plain error whose
  // text reads "402" is not either.
  const std::vector<Case> cases = {
      {"402 itself", capture([&] { throw status(402); }), true},
      {"500", capture([&] { throw status(500); }), false},
      {"nested 402", capture([&] {
         try {
           throw status(402);
         } catch (...) {
           std::throw_with_nested(std::runtime_error("Failed to call generic relay"));
         }
       }),
       true},
      {"402 twice wrapped, cause and nesting", capture([&] {
         try {
           try {
             throw status(402);
           } catch (...) {
             std::throw_with_nested(std::runtime_error("Failed to call Gemini relay"));
           }
         } catch (...) {
           throw ZembleError("Problem using Gemini", std::current_exception());
         }
       }),
       true},
      {"500 wrapping nothing", capture([&] {
         try {
           throw status(500);
         } catch (...) {
           std::throw_with_nested(std::runtime_error("x"));
         }
       }),
       false},
      {"plain error", capture([] { throw std::runtime_error("402"); }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(_exception_is_402(c.e), c.expected) << c.name;
}

TEST(ToolCalls, PurposefulErrorsPassOrdinaryOnesBecomeText) {
  auto tool_throwing = [](std::function<void()> f) {
    tools::Tool t;
    t.name = "boom";
    // f throws before co_return, so the "never" result is never produced.
    t.run_async = [f](Json) -> Awaitable<std::string> {
      f();
      co_return "never";
    };
    return t;
  };
  auto run = [](const tools::Tool& t) {
    ToolCallSession s = start_tool_call_session({"boom"});
    return run_until_complete(run_model_tool_call(s, t, Json::object()));
  };
  // ZembleAbortChat and ZembleToolCallRepeatError pass through the call unchanged.
  EXPECT_THROW(run(tool_throwing([] { throw ZembleAbortChat("goal launched"); })), ZembleAbortChat);
  EXPECT_THROW(run(tool_throwing([] { throw ZembleToolCallRepeatError("again"); })),
               ZembleToolCallRepeatError);
  // Any other exception becomes a failed outcome whose text is the exception's message.
  const ToolCallOutcome failed = run(tool_throwing([] { throw std::runtime_error("disk full"); }));
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.text, "disk full");
}

}  // namespace
}  // namespace zemble::ai
