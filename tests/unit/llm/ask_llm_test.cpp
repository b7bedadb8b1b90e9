// ask_llm and the three vendor paths against zemble-standin's scripted model over loopback.
#include "zemble/ai/ask_llm.hpp"

#include <gtest/gtest.h>

#include "unit/llm/llm_fixture.hpp"
#include "zemble/ai/gemini.hpp"
#include "zemble/ai/generic.hpp"
#include "zemble/ai/tokenizer.hpp"
#include "zemble/balance.hpp"
#include "zemble/checkpoints.hpp"
#include "zemble/reply_formats.hpp"

namespace zemble::testing {
namespace {

using ai::ask_llm;
using ai::LlmParams;

// calls wraps a list in the "tool_calls" reply shape the scripted model answers with; call builds
// one entry of it from a tool name and its args.
Json calls(Json list) { return {{"tool_calls", std::move(list)}}; }
Json call(const char* name, Json args) { return {{"name", name}, {"args", std::move(args)}}; }

// The Goal reply format makes the final answer go through final_answer, where it is checked and
// converted, as dev_time "5" becoming 5 shows below.
LlmParams goal_params(std::vector<std::string> tools) {
  LlmParams p;
  p.tools = std::move(tools);
  p.response_format = &reply_formats::Goal();
  return p;
}

// Every text the model was sent in request `n` (its JSON), to look for tool results in.
std::string request_text(const Json& log, std::size_t n) { return log.at(n).at("payload").dump(); }

// write, read, scenario, model, requests, logged, printed, set_billing and billing_calls all come
// from the LlmStandin fixture.
class AskLlm : public LlmStandin {};

TEST_F(AskLlm, ToolLoopReadsAndWritesFilesThenGivesTheConvertedFinalAnswer) {
  // The same script runs on each vendor path: Gemini, and the two models sent through the generic
  // path.
  for (const char* name : {"GEMINI_3_1_FLASH_LITE", "CLAUDE_HAIKU_4_5", "GPT_6_LUNA_LOW"}) {
    SCOPED_TRACE(name);
    write("notes.txt", "remember the milk\n");
    // Turns 0 to 2 view a file, save a file, then answer, so request n carries the result of the
    // tool called in reply n-1.
    scenario(
        {{{"turn", 0}, {"reply", calls({call("view_file", {{"filepath", "notes.txt"}})})}},
         {{"turn", 1},
          {"reply", calls({call("save_file", {{"filepath", "out.txt"}, {"contents", "done"}})})}},
         {{"turn", 2},
          {"reply", {{"final_answer", {{"short_desc", "s"}, {"text", "t"}, {"dev_time", "5"}}}}}}});

    const Json out = run_until_complete(
        ask_llm({model(name)}, "Do it", goal_params({"view_file", "save_file"})));

    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], Json({{"short_desc", "s"}, {"text", "t"}, {"dev_time", 5}}));  // converted
    EXPECT_EQ(read("out.txt"), "done");
    const Json log = requests();
    ASSERT_EQ(log.size(), 3u);
    // Request 1 must contain the viewed file's text, and request 2 the save confirmation.
    EXPECT_NE(request_text(log, 1).find("remember the milk"), std::string::npos);
    EXPECT_NE(request_text(log, 2).find("Successfully wrote to file: out.txt"), std::string::npos);
    if (std::string(name) == "GEMINI_3_1_FLASH_LITE") {  // the model's parts go back as received
      EXPECT_NE(request_text(log, 1).find("thought_signature"), std::string::npos);
    }
    if (std::string(name) == "CLAUDE_HAIKU_4_5") {  // every tool call id is answered
      // The last request's history must pair each of the two tool calls made so far with one
      // tool-role message.
      const Json& messages = log[2]["payload"]["call_params"]["messages"];
      std::size_t asked = 0, answered = 0;
      for (const Json& m : messages) {
        if (m.contains("tool_calls")) asked += m["tool_calls"].size();
        if (m["role"] == "tool") ++answered;
      }
      EXPECT_EQ(asked, 2u);
      EXPECT_EQ(answered, asked);
    }
  }
}

TEST_F(AskLlm, BadFinalAnswerIsCorrectedOnTheSecondTry) {
  for (const char* name : {"GEMINI_3_1_FLASH_LITE", "CLAUDE_HAIKU_4_5", "GPT_6_LUNA_LOW"}) {
    SCOPED_TRACE(name);
    // The first final answer lacks text and dev_time, so it is refused and the error goes out in
    // request 1; the second reply is accepted, as the dev_time check shows.
    scenario({{{"turn", 0}, {"reply", {{"final_answer", {{"short_desc", "only this"}}}}}},
              {{"turn", 1}, {"reply", {{"final_answer", "auto"}}}}});
    const Json out = run_until_complete(ask_llm({model(name)}, "Plan", goal_params({})));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].contains("dev_time"));
    const Json log = requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(request_text(log, 1).find(
                  "ERROR: Bad call to final_answer. Try again to complete the task."),
              std::string::npos);
  }
}

TEST_F(AskLlm, AnswerWithoutToolCallsGetsTheReminderThenEndsTheAttempt) {
  // One text-only reply is scripted with no turn, and there are three requests: the third carries
  // the reminder. When the attempt still gets no tool call, it throws ZembleInvalidResponseError
  // rather than returning the text.
  scenario({{{"reply", {{"text", "I refuse to use tools."}}}}});
  const LlmParams p = goal_params({});
  ai::LlmAttempt attempt;
  EXPECT_THROW(run_until_complete(ai::call_generic_llm(model("CLAUDE_HAIKU_4_5"), "Plan", p,
                                                       std::nullopt, attempt)),
               ZembleInvalidResponseError);
  const Json log = requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_NE(request_text(log, 2).find("You **must** call the `final_answer` tool"),
            std::string::npos);
}

// Gemini's first turn writes "changed" to app.txt, then its relay answers 500, so ask_llm moves on
// to the Claude model on the generic relay. The revert happens only when current_goal_task is this
// task: the checkpoint made before the run restores "original". As a chat request, the write
// stays.
TEST_F(AskLlm, FailedModelIsFollowedByTheNextAndRevertsOnlyDuringAGoalStage) {
  for (const bool goal_running : {true, false}) {
    SCOPED_TRACE(goal_running ? "goal stage" : "chat request");
    write("app.txt", "original");
    create_new_checkpoint({"app.txt"});
    scenario({{{"relay", "gemini_relay"},
               {"turn", 0},
               {"reply",
                calls({call("save_file", {{"filepath", "app.txt"}, {"contents", "changed"}})})}},
              {{"relay", "gemini_relay"}, {"reply", {{"status", 500}}}},
              {{"relay", "generic_relay"}, {"reply", {{"text", "second model"}}}}});
    LlmParams p;
    p.tools = std::vector<std::string>{"save_file"};
    auto task = spawn_task_of(
        ask_llm({model("GEMINI_3_1_FLASH_LITE"), model("CLAUDE_HAIKU_4_5")}, "Change app.txt", p),
        "stage");
    // The task must be registered before it runs, because the check for a goal stage happens when
    // the first model fails.
    if (goal_running) get_workflow_state().current_goal_task = task;
    const Json out = run_until_complete(task.get());
    // Cleared so that the next iteration, and later tests, run as chat requests.
    get_workflow_state().current_goal_task.reset();

    EXPECT_EQ(out, Json::array({"second model"}));
    EXPECT_EQ(read("app.txt"), goal_running ? "original" : "changed");
    // The log line joins the nested causes with ": ", outermost first.
    EXPECT_TRUE(
        logged("LLM call with GEMINI_3_1_FLASH_LITE failed: Problem using Gemini: Gemini API call "
               "failed during tool loop: Failed to call Gemini relay"));
  }
}

TEST_F(AskLlm, PaymentRefusalTopsUpOnceAndRetries) {
  struct Case {
    const char* name;
    bool card;
    int refusals;
    std::size_t relay_requests;
    bool answered;
  };
  // refusals is how many 402 replies come before the answer. With a card and one refusal: a
  // top-up, then a retry of the same model, for 2 requests. Without a card the first 402 ends the
  // request, for 1 request. A second 402 after the top-up goes to the next model without charging
  // again, for 3 requests.
  for (const Case& c : {Case{"top-up then answer", true, 1, 2, true},
                        Case{"no saved card: the request ends", false, 1, 1, false},
                        Case{"refused again after the top-up: next model", true, 2, 3, true}}) {
    SCOPED_TRACE(c.name);
    // Drains earlier output so that the red-message count covers only this case.
    printed();
    set_billing(0, c.card);
    const std::size_t billing_before = billing_calls().size();
    // Clearing the last charge time keeps the cool-down from blocking this case's top-up.
    get_state().usage.last_auto_charge_time.reset();
    scenario({{{"times", c.refusals}, {"reply", {{"status", 402}}}},
              {{"reply", {{"text", "paid answer"}}}}});
    const std::vector<LlmModel> models = {model("CLAUDE_HAIKU_4_5"), model("GROK_4_3_LOW")};
    if (c.answered) {
      EXPECT_EQ(run_until_complete(ask_llm(models, "Hi")), Json::array({"paid answer"}));
    } else {
      try {
        run_until_complete(ask_llm(models, "Hi"));
        ADD_FAILURE();
      } catch (const ai::InsufficientBalanceError& e) {
        EXPECT_STREQ(e.what(), "Insufficient balance, unable to continue.");
        // The error keeps the 402 as its cause, so callers can still find the refusal along the
        // chain.
        EXPECT_TRUE(ai::_exception_is_402(e.cause()));
      }
    }
    const std::vector<std::string> out = printed();
    EXPECT_EQ(std::count(out.begin(), out.end(), "red|\nInsufficient balance, unable to continue."),
              c.answered ? 0 : 1);
    EXPECT_EQ(requests().size(), c.relay_requests);
    bool charged = false;
    const Json billing = billing_calls();
    // Only billing calls made during this case are scanned, for an automatic charge of 20.
    for (std::size_t i = billing_before; i < billing.size(); ++i)
      if (const Json& b = billing[i]; b["function"] == "take_payment" &&
                                      b["payload"]["is_auto_charge"] == true &&
                                      b["payload"]["amount"] == 20)
        charged = true;
    EXPECT_EQ(charged, c.card);
    EXPECT_TRUE(logged("Detected HTTP 402 from LLM proxy: attempting top-up"));
  }
}

TEST_F(AskLlm, ModelWithoutHeadroomIsSkippedWithItsLogLine) {
  // The smallest context window in the catalogue, and a prompt of exactly its threshold.
  LlmModel small = LlmModel::members()[0];
  // Models without an effective context size are passed over. The smallest window gives the
  // cheapest prompts near the limit.
  for (LlmModel m : LlmModel::members())
    if (effective_context_size(m) && *effective_context_size(m) < *effective_context_size(small))
      small = m;
  const long long ctx = *effective_context_size(small);
  // The threshold is the context minus the headroom share: with 10% and a context of 100000, it is
  // 90000.
  const long long threshold = static_cast<long long>(ctx * (1 - ai::HEADROOM_PERCENT));
  auto words = [](long long n) {
    std::string s;
    for (long long i = 0; i < n; ++i) s += " x";
    return s;
  };
  // Each " x" must count as exactly one token; otherwise the prompt sizes built below would miss
  // the threshold.
  const long long per =
      ai::count_tokens(words(2000), small.id()) - ai::count_tokens(words(1000), small.id());
  ASSERT_EQ(per, 1000);
  // base is the fixed token overhead of any prompt, so threshold-base words produce exactly
  // threshold tokens.
  const long long base = ai::count_tokens(words(1000), small.id()) - 1000;
  const std::string at = words(threshold - base);
  ASSERT_EQ(ai::count_tokens(at, small.id()), threshold);
  // A prompt exactly at the threshold is kept; one more word makes it threshold+1 and the model is
  // skipped.
  EXPECT_FALSE(ai::_should_skip_for_headroom(at, small));
  const std::string over = at + " x";
  EXPECT_TRUE(ai::_should_skip_for_headroom(over, small));
  EXPECT_TRUE(
      logged(fmt::format("Skipping model {}: prompt {} > threshold {} (context {}, Headroom: 10%)",
                         small.name(), threshold + 1, threshold, ctx)));
  // Past the whole context, the other log line reports ctx+1 words plus base tokens of overhead.
  EXPECT_TRUE(ai::_should_skip_for_headroom(words(ctx + 1), small));
  EXPECT_TRUE(logged(fmt::format("Skipping model {}: prompt {} exceeds context {} (Headroom: 10%)",
                                 small.name(), ctx + 1 + base, ctx)));

  // Only the skipped model listed: no request, and the no-model error.
  try {
    // The only model is skipped before any request, so the call ends with the same error as an
    // empty list.
    run_until_complete(ask_llm({small}, over));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "No LLM models were provided or all models failed without an explicit exception.");
  }
  EXPECT_EQ(requests().size(), 0u);
}

TEST_F(AskLlm, EmptyModelListRaisesItsOwnError) {
  try {
    run_until_complete(ask_llm({}, "Hello"));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "No LLM models were provided or all models failed without an explicit exception.");
  }
  EXPECT_TRUE(logged("All configured LLM models failed."));
  EXPECT_EQ(requests().size(), 0u);
}

TEST_F(AskLlm, PlainAnswersAndHistoryOnEachPath) {
  // The scripted reply echoes the last user text, so the answer shows which prompt text reached
  // the model.
  scenario({{{"reply", {{"text", "Echo: {{last_user_text}}"}}}}});
  LlmParams p;
  p.messages = Json::array({{{"role", "system"}, {"content", "Be brief."}},
                            {{"role", "user"}, {"content", "Hi\x01 there"}}});
  for (const char* name : {"GEMINI_3_1_FLASH_LITE", "CLAUDE_HAIKU_4_5", "GPT_6_LUNA_LOW"}) {
    SCOPED_TRACE(name);
    // The prompt already ends the history: sent as it stands, not cleaned and not added twice.
    EXPECT_EQ(run_until_complete(ask_llm({model(name)}, "Hi\x01 there", p)),
              Json::array({"Echo: Hi\x01 there"}));
    // A new prompt is cleaned of control characters.
    EXPECT_EQ(run_until_complete(ask_llm({model(name)}, "Bye\x01 now")),
              Json::array({"Echo: Bye now"}));
  }
}

TEST_F(AskLlm, SpentBudgetGivesAnEmptyListAndZeroSums) {
  ai::LlmAttempt attempt;
  const LlmParams p = goal_params({"view_file"});
  printed();
  // The last argument is the tool-call budget. With 0, each loop stops before sending anything and
  // returns an empty output list and zero usage. The Gemini loop reports cost as 0.0, the generic
  // one as the integer 0.
  const ai::LlmResult g = run_until_complete(
      ai::_call_gemini_tools(model("GEMINI_3_1_FLASH_LITE"), "x", p, std::nullopt, attempt, 0));
  EXPECT_EQ(g.outputs, Json::array());
  EXPECT_EQ(g.usage.dump(), R"({"input_tokens":0,"output_tokens":0,"cost":0.0})");
  const ai::LlmResult c = run_until_complete(ai::_call_generic_tools(
      model("CLAUDE_HAIKU_4_5"), p, Json::object(), Json::array(), std::nullopt, attempt, 0));
  EXPECT_EQ(c.usage.dump(), R"({"input_tokens":0,"output_tokens":0,"cost":0})");
  EXPECT_TRUE(logged("Reached maximum tool calls (0) without final answer for Gemini."));
  EXPECT_TRUE(logged("Reached maximum tool calls (0) without final answer."));
  const std::vector<std::string> notices(2, "yellow|\nMaximum number of tool calls reached.");
  // One yellow notice per loop, two in all: the notice is printed nowhere else.
  EXPECT_EQ(printed(), notices);  // once per loop, nowhere else
  EXPECT_EQ(requests().size(), 0u);
}

TEST_F(AskLlm, BalanceReadsAndTopUpFollowTheAccount) {
  const auto& auth = get_state().auth;
  set_billing(12.5, false);
  // The balance read reports the account's value as given, here 12.5.
  EXPECT_EQ(run_until_complete(balance::get_user_balance(auth.user_id, auth.firebase_id_token)),
            12.5);
  EXPECT_FALSE(run_until_complete(balance::payment_details_provided(auth.user_id, std::nullopt)));
  // A balance above the trigger makes ensure_balance succeed without charging.
  EXPECT_TRUE(run_until_complete(balance::ensure_balance()));  // above the trigger: no charge

  set_billing(1, false);
  printed();
  // At a balance of 1 the low-balance warning is printed once.
  run_until_complete(balance::check_and_warn_low_balance());
  EXPECT_EQ(printed(),
            std::vector<std::string>{
                "yellow|\nYour balance is low: $1.00. Add funds with /add-funds <amount>."});
  EXPECT_TRUE(run_until_complete(balance::ensure_balance()));  // low, no card: still positive

  set_billing(0, true);
  get_state().usage.last_auto_charge_time.reset();
  // A zero balance with a saved card triggers an automatic charge of 20, which the next read
  // shows.
  EXPECT_TRUE(run_until_complete(balance::ensure_balance()));
  EXPECT_EQ(run_until_complete(balance::get_user_balance(auth.user_id, std::nullopt)), 20);
  set_billing(0, true);  // within the cool-down no second charge
  // The cool-down started by that charge blocks a second one, so ensure_balance fails at zero.
  // Only one take_payment appears in the whole log.
  EXPECT_FALSE(run_until_complete(balance::ensure_balance()));
  int charges = 0;
  for (const Json& b : billing_calls()) charges += b["function"] == "take_payment";
  EXPECT_EQ(charges, 1);

  // Never throws: not signed in, or a bad token.
  EXPECT_EQ(run_until_complete(balance::get_user_balance(std::nullopt, std::string("not-a-token"))),
            std::nullopt);
  get_state().auth = AuthState{};
  EXPECT_EQ(run_until_complete(balance::get_user_balance(std::nullopt, std::nullopt)),
            std::nullopt);
  // With no sign-in no balance can be read, so ensure_balance fails.
  EXPECT_FALSE(run_until_complete(balance::ensure_balance()));
}

}  // namespace
}  // namespace zemble::testing
