// The three relay clients against zemble-standin's scripted model over loopback.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <filesystem>
#include <fstream>

#include "unit/cloud/standin_process.hpp"
#include "zemble/ai/gemini_relay.hpp"
#include "zemble/ai/generic_relay.hpp"
#include "zemble/ai/openai_relay.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/firebase.hpp"
#include "zemble/llm_roster.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"

namespace zemble::ai {
namespace {

// The member must exist in the catalogue, because from_name's result is dereferenced unchecked.
std::string model_id(const char* member) { return LlmModel::from_name(member)->id(); }

// Relays starts from fresh state with real HTTP and signs up an account on the standin process. It
// attaches a 256-line ring buffer sink to the root and analytics loggers, so lines_with can search
// recent log output.
class Relays : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_state();
    // Dropping any fake client sends the sign-up and relay calls over loopback.
    http::set_default_client(nullptr);
    const Json reply = run_until_complete(auth_sign_up("relay@example.com", "secret-pw"));
    AuthState& auth = get_state().auth;
    auth.firebase_id_token = reply.at("idToken").get<std::string>();
    auth.firebase_refresh_token = reply.at("refreshToken").get<std::string>();
    auth.user_id = reply.at("localId").get<std::string>();
    // Both loggers get the sink at debug level, so the llm_stats event lines and the relay error
    // and warning lines are all captured.
    for (const char* name : {"root", "analytics"}) {
      auto log = logger::get_logger(name);
      log->sinks().push_back(sink_);
      log->set_level(spdlog::level::debug);
    }
    // The "%l %v" pattern starts each captured line with the level name, which the "error ..." and
    // "warning ..." searches depend on.
    sink_->set_pattern("%l %v");
  }
  void TearDown() override {
    // The sink is removed so loggers shared with later tests stop writing into this fixture's
    // buffer.
    for (const char* name : {"root", "analytics"})
      std::erase(logger::get_logger(name)->sinks(), sink_);
  }

  void scenario(Json rules) {
    ASSERT_EQ(standin_.post_json("/standin/scenario", {{"rules", std::move(rules)}}).status, 200);
  }
  Json requests() const { return standin_.get("/standin/relay-requests").json(); }
  // Only the last 256 formatted lines are searched.
  std::vector<std::string> lines_with(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& l : sink_->last_formatted())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  const UsageState& usage() const { return get_state().usage; }

  cloud_test::StandinProcess standin_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
};

Json gemini_params(const std::string& model) {
  return {{"model", model},
          {"contents",
           Json::array({{{"role", "user"}, {"parts", Json::array({{{"text", "Hello there"}}})}}})},
          {"config", {{"system_instruction", "Be brief."}, {"temperature", 0.2}}}};
}

// The Gemini result drops the relay-only keys, moves the billing block into usage, and adds that
// block to the session totals. The request is recorded once with the payload unchanged, and one
// llm_stats line names the catalogue member and family.
TEST_F(Relays, GeminiAnswerComesBackWithoutRelayKeysAndIsCounted) {
  const std::string id = model_id("GEMINI_3_1_FLASH_LITE");
  const Json params = gemini_params(id);
  const GeminiRelayResult r = run_until_complete(gemini_relay(params));

  EXPECT_EQ(r.response.at("candidates").at(0).at("content").at("parts").at(0).at("text"),
            "Stand-in model answer.");
  EXPECT_FALSE(r.response.contains("sdk_http_response"));
  EXPECT_FALSE(r.response.contains("zemble_billing"));
  ASSERT_TRUE(r.usage.is_object());
  EXPECT_EQ(usage().input_tokens, r.usage.at("input_tokens").get<long long>());
  EXPECT_EQ(usage().output_tokens, r.usage.at("output_tokens").get<long long>());
  EXPECT_DOUBLE_EQ(usage().session_cost, r.usage.at("cost").get<double>());

  const Json log = requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].at("payload"), params);  // sent as given, nothing added
  EXPECT_EQ(log[0].at("uid"), *get_state().auth.user_id);
  EXPECT_EQ(log[0].at("rule"), "anything else: a short text");  // the default scenario

  const auto stats = lines_with("event llm_stats");
  ASSERT_EQ(stats.size(), 1u);
  const std::string name(LlmModel::from_id(id).name());
  EXPECT_NE(stats[0].find("\"model_name\":\"" + name + "\""), std::string::npos) << stats[0];
  EXPECT_NE(stats[0].find("\"llm_family\":\"gemini\""), std::string::npos) << stats[0];
}

// The first rule answers any request whose reply format is clarified_goal by filling the schema
// automatically. The second rule answers a view_file offer on turn 0 with a view_file call. That
// call's filepath is templated from the last user text.
TEST_F(Relays, ScriptedToolCallsAndFinalAnswersInEachVendorShape) {
  scenario({{{"reply_format", "clarified_goal"}, {"reply", {{"final_answer", "auto"}}}},
            {{"tool", "view_file"},
             {"turn", 0},
             {"reply",
              {{"tool_calls", Json::array({{{"name", "view_file"},
                                            {"args", {{"filepath", "{{last_user_text}}"}}}}})}}}}});
  const Json schema = {
      {"type", "object"},
      {"properties", {{"clarified_goal", {{"type", "string"}}}, {"n", {{"type", "integer"}}}}},
      {"required", Json::array({"clarified_goal", "n"})}};

  // Gemini: a function call part for the offered tool.
  Json g = gemini_params(model_id("GEMINI_3_1_FLASH_LITE"));
  // The last user text becomes the templated filepath, so the call comes back with "main.py".
  g["contents"][0]["parts"][0]["text"] = "main.py";
  g["config"]["tools"] =
      Json::array({{{"function_declarations", Json::array({{{"name", "view_file"}}})}}});
  const auto gr = run_until_complete(gemini_relay(g));
  const Json part = gr.response.at("candidates").at(0).at("content").at("parts").at(0);
  EXPECT_EQ(part.at("function_call"),
            Json({{"name", "view_file"}, {"args", {{"filepath", "main.py"}}}}));

  // OpenAI: a function_call output item answers a reply format.
  const Json o = {
      {"model", model_id("GPT_6_LUNA_LOW")},
      {"input", "Clarify"},
      {"tools",
       Json::array({{{"type", "function"}, {"name", "final_answer"}, {"parameters", schema}}})}};
  const Json or_ = run_until_complete(openai_relay(o));
  const Json item = or_.at("output").at(0);
  EXPECT_EQ(item.at("type"), "function_call");
  // The automatic answer fills each required property with a value of its schema type, a string
  // for clarified_goal and 1 for the integer n.
  EXPECT_EQ(Json::parse(item.at("arguments").get<std::string>()),
            Json({{"clarified_goal", "Stand-in clarified_goal."}, {"n", 1}}));
  // Unlike gemini_relay, the OpenAI relay returns the billing block inside the response.
  EXPECT_TRUE(or_.contains("zemble_billing"));

  // Chat completions: tool_calls with JSON-text arguments.
  const Json c = {
      {"model", model_id("CLAUDE_HAIKU_4_5")},
      {"messages", Json::array({{{"role", "user"}, {"content", "Clarify"}}})},
      {"tools", Json::array({{{"type", "function"},
                              {"function", {{"name", "final_answer"}, {"parameters", schema}}}}})}};
  const Json cr = run_until_complete(generic_relay(LlmFamily::ANTHROPIC, c));
  const Json message = cr.at("choices").at(0).at("message");
  EXPECT_EQ(message.at("tool_calls").at(0).at("function").at("name"), "final_answer");
  EXPECT_EQ(cr.at("choices").at(0).at("finish_reason"), "tool_calls");

  // Three requests are recorded in call order. The OpenAI payload wraps the params under
  // call_params, and the generic payload puts llm_family before call_params. The begin().key()
  // check relies on ordered_json keeping insertion order.
  const Json log = requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].at("payload"), Json({{"call_params", o}}));
  const Json generic_payload = log[2].at("payload");
  EXPECT_EQ(generic_payload.begin().key(), "llm_family");
  EXPECT_EQ(generic_payload, Json({{"llm_family", "ANTHROPIC"}, {"call_params", c}}));
}

TEST_F(Relays, SearchRequestsAreAnsweredWithSources) {
  const Json search = {{"model", model_id("GEMINI_3_1_FLASH_LITE")},
                       {"contents", "zemble"},
                       {"config",
                        {{"tools", Json::array({{{"google_search", Json::object()}},
                                                {{"url_context", Json::object()}}})}}}};
  // The second argument is the timeout in seconds.
  const auto g = run_until_complete(gemini_relay(search, 60));
  const Json meta = g.response.at("candidates").at(0).at("grounding_metadata");
  EXPECT_EQ(meta.at("grounding_chunks").at(0).at("web").at("uri"), "https://example.com/standin");
  EXPECT_FALSE(meta.at("grounding_supports").empty());

  scenario({{{"reply",
              {{"text", "found"},
               {"sources", Json::array({{{"title", "T"}, {"uri", "https://t.test"}}})}}}}});
  const Json o =
      run_until_complete(openai_relay({{"model", model_id("GPT_6_LUNA_LOW")},
                                       {"input", "zemble"},
                                       {"tools", Json::array({{{"type", "web_search"}}})}},
                                      60));
  EXPECT_EQ(o.at("output").at(0).at("type"), "web_search_call");
  EXPECT_EQ(o.at("output").at(1).at("content").at(0).at("text"), "found");
  // Index 0 is the OpenAI call, not the earlier Gemini one, so posting a scenario starts a new
  // request log.
  EXPECT_EQ(requests().at(0).at("payload").at("call_params").at("input"), "zemble");
}

// Rules are tried in order. Call 1 matches "once". Call 2 matches "second call". Call 3 matches
// the marker. Call 4 has one earlier assistant message, which makes it turn 1, so it matches
// "later turn". Call 5 matches no rule and gets the built-in answer, with a null rule recorded.
TEST_F(Relays, RulesMatchOnMarkerModelCallTurnAndUses) {
  scenario(
      {{{"name", "marker"}, {"contains", "==ZEM==plan==BLE=="}, {"reply", {{"text", "planned"}}}},
       {{"name", "second call"}, {"call", 2}, {"reply", {{"text", "second"}}}},
       {{"name", "once"}, {"times", 1}, {"reply", {{"text", "once"}}}},
       {{"name", "later turn"}, {"turn", 1}, {"reply", {{"empty", true}}}}});
  const std::string id = model_id("CLAUDE_HAIKU_4_5");
  auto ask = [&](Json messages) {
    const Json r = run_until_complete(
        generic_relay(LlmFamily::ANTHROPIC, {{"model", id}, {"messages", messages}}));
    return r.at("choices").at(0).at("message").at("content");
  };
  const Json user = {{"role", "user"}, {"content", "hi"}};
  EXPECT_EQ(ask(Json::array({user})), "once");
  EXPECT_EQ(ask(Json::array({user})), "second");
  EXPECT_EQ(ask(Json::array({{{"role", "user"}, {"content", "x ==ZEM==plan==BLE== y"}}})),
            "planned");
  EXPECT_EQ(ask(Json::array({user, {{"role", "assistant"}, {"content", "a"}}, user})), "");
  EXPECT_EQ(ask(Json::array({user})), "Stand-in model answer.");  // built-in answer
  std::vector<Json> rules;
  for (const auto& entry : requests()) rules.push_back(entry.at("rule"));
  EXPECT_EQ(rules, (std::vector<Json>{"once", "second call", "marker", "later turn", nullptr}));
}

// The first reply's billing is an empty object, which becomes an empty usage. Later replies omit
// billing, so Gemini's usage is null and the generic response has no billing key. Neither adds to
// the totals or logs statistics.
TEST_F(Relays, BillingAbsentOrEmptyCountsNothingAndSendsNoStatistics) {
  const std::string id = model_id("GEMINI_3_1_FLASH_LITE");
  scenario({{{"times", 1}, {"reply", {{"text", "a"}, {"billing", Json::object()}}}},
            {{"reply", {{"text", "b"}, {"billing", "omit"}}}}});
  const auto empty = run_until_complete(gemini_relay(gemini_params(id)));
  EXPECT_EQ(empty.usage, Json::object());
  const auto omitted = run_until_complete(gemini_relay(gemini_params(id)));
  EXPECT_TRUE(omitted.usage.is_null());
  const Json chat = run_until_complete(generic_relay(LlmFamily::XAI, {{"model", id}}));
  EXPECT_FALSE(chat.contains("zemble_billing"));
  EXPECT_EQ(usage().input_tokens, 0);
  EXPECT_EQ(usage().session_cost, 0.0);
  EXPECT_TRUE(lines_with("event llm_stats").empty());
}

// An id the catalogue lacks still has its billed tokens counted. Only the statistics event is
// skipped, and a log line carries the lookup error's text instead.
TEST_F(Relays, APaidAnswerSurvivesAnUnknownModel) {
  // The request names a model the catalogue does not know; the answer is billed all the same.
  const Json body = {{"model", "not-in-the-catalogue"}, {"input", "hi"}};
  const Json r = run_until_complete(openai_relay(body));
  EXPECT_EQ(r.at("output").at(0).at("content").at(0).at("text"), "Stand-in model answer.");
  EXPECT_GT(usage().input_tokens, 0);
  EXPECT_TRUE(lines_with("event llm_stats").empty());
  EXPECT_EQ(
      lines_with("LLM statistics not recorded: Unknown LLM model: not-in-the-catalogue").size(),
      1u);
  // No model at all: sent without one, still returned.
  const Json none =
      run_until_complete(generic_relay(LlmFamily::OPENROUTER, {{"messages", Json::array()}}));
  EXPECT_TRUE(none.contains("choices"));
  // The generic call is the second request recorded, and its call_params still have no model key.
  EXPECT_FALSE(requests().at(1).at("payload").at("call_params").contains("model"));
}

// The statistics look up the model id from the request, so the dated id the vendor returns does
// not make them fail.
TEST_F(Relays, StatisticsNameTheRequestedModelNotTheReplys) {
  // The vendor answers with a dated id the catalogue does not list.
  scenario({{{"reply", {{"text", "hi"}, {"model", "gpt-dated-2026-01-01"}}}}});
  const std::string id = model_id("GPT_6_LUNA_LOW");
  const Json r = run_until_complete(openai_relay({{"model", id}, {"input", "hi"}}));
  ASSERT_EQ(r.at("model"), "gpt-dated-2026-01-01");
  const auto stats = lines_with("event llm_stats");
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_NE(stats[0].find("\"model_name\":\"" + std::string(LlmModel::from_id(id).name()) + "\""),
            std::string::npos)
      << stats[0];
  EXPECT_NE(stats[0].find("\"llm_family\":\"openai\""), std::string::npos) << stats[0];
}

// Here a separate standin process loads its rules from a file named on its command line, before
// any request. Only the id token is set, which is enough for the relay call.
TEST(StandinScenario, LoadedFromTheCommandLine) {
  const auto file = std::filesystem::temp_directory_path() / "relays-scenario.json";
  std::ofstream(file) << R"({"rules": [{"name": "cli", "reply": {"text": "from the file"}}]})";
  cloud_test::StandinProcess standin({"--scenario", file.string()});
  reset_state();
  const Json account = run_until_complete(auth_sign_up("cli@example.com", "secret-pw"));
  get_state().auth.firebase_id_token = account.at("idToken").get<std::string>();
  const Json r = run_until_complete(generic_relay(LlmFamily::XAI, {{"messages", Json::array()}}));
  EXPECT_EQ(r.at("choices").at(0).at("message").at("content"), "from the file");
  EXPECT_EQ(standin.get("/standin/relay-requests").json().at(0).at("rule"), "cli");
  std::filesystem::remove(file);
}

// reply is the scripted reply for the single rule, and timeout is passed to the relay call.
// timed_out marks the cases expected to raise ZembleTimeoutError.
struct Failure {
  const char* name;
  Json reply;
  std::optional<double> timeout;
  int status;  // expected HTTP status in the cause chain; 0 for none
  bool timed_out;
};

// Every failure runs against all three relays, for 12 calls. A timeout raises ZembleTimeoutError
// with an HttpTimeoutError cause. The other failures raise "Failed to call <label> relay" with
// either the HTTP status or an invalid-response cause in the chain. None of them changes the usage
// totals.
TEST_F(Relays, FailuresOfTheCallKeepTheirCauseAndCountNothing) {
  const Failure failures[] = {
      {"payment required", {{"status", 402}}, std::nullopt, 402, false},
      {"server error", {{"status", 500}}, std::nullopt, 500, false},
      {"malformed JSON", {{"malformed", true}}, std::nullopt, 0, false},
      {"slow answer", {{"delay_ms", 1500}}, 0.25, 0, true},
  };
  const std::string gemini = model_id("GEMINI_3_1_FLASH_LITE");
  using Call = std::function<void(std::optional<double>)>;
  const std::pair<const char*, Call> relays[] = {
      {"Gemini", [&](auto t) { run_until_complete(gemini_relay(gemini_params(gemini), t)); }},
      {"OpenAI",
       [&](auto t) {
         run_until_complete(openai_relay({{"model", gemini}, {"input", "x"}}, t));
       }},
      {"generic",
       [&](auto t) {
         run_until_complete(generic_relay(LlmFamily::GEMINI, {{"model", gemini}}, t));
       }},
  };
  for (const auto& f : failures) {
    for (const auto& [label, call] : relays) {
      SCOPED_TRACE(std::string(f.name) + " / " + label);
      scenario({{{"reply", f.reply}}});
      try {
        call(f.timeout);
        ADD_FAILURE() << "no error";
      } catch (const ZembleTimeoutError& e) {
        EXPECT_TRUE(f.timed_out);
        // The generic relay's timeout message says "Generic" where the label says "generic".
        const std::string title = std::string(label) == "generic" ? "Generic" : label;
        EXPECT_EQ(std::string(e.what()), title + " relay timed out after 0.25s");
        EXPECT_NE(find_cause<http::HttpTimeoutError>(e), nullptr);
      } catch (const std::runtime_error& e) {
        EXPECT_FALSE(f.timed_out);
        EXPECT_EQ(std::string(e.what()), std::string("Failed to call ") + label + " relay");
        const auto* status = find_cause<http::HttpStatusError>(e);
        if (f.status) {
          ASSERT_NE(status, nullptr);
          EXPECT_EQ(status->status(), f.status);
        } else {
          EXPECT_EQ(status, nullptr);
          EXPECT_NE(find_cause<ZembleInvalidResponseError>(e), nullptr);
        }
      }
    }
  }
  EXPECT_EQ(usage().input_tokens, 0);
  EXPECT_EQ(usage().session_cost, 0.0);
  // Only the OpenAI relay logs an error line, once for each of the three failures that are not
  // timeouts. Only the generic relay logs a warning on timeout.
  EXPECT_EQ(lines_with("error Error calling OpenAI relay function: ").size(), 3u);
  EXPECT_EQ(lines_with("warning Generic relay timed out after 0.25s").size(), 1u);
}

// An empty token and a missing token both refuse before any request is sent. A zero timeout raises
// the timeout error without sending either.
TEST_F(Relays, NothingIsSentWithoutATokenOrWithAZeroTimeOut) {
  get_state().auth.firebase_id_token = "";
  EXPECT_THROW(
      {
        try {
          run_until_complete(openai_relay({{"input", "x"}}));
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "User not authenticated. Cannot call OpenAI relay.");
          throw;
        }
      },
      std::runtime_error);
  get_state().auth.firebase_id_token.reset();
  EXPECT_THROW(run_until_complete(gemini_relay(gemini_params("m"))), std::runtime_error);
  EXPECT_TRUE(requests().empty());

  // Signing in again restores a valid token, so the refusal that follows comes only from the zero
  // timeout.
  const Json reply = run_until_complete(auth_sign_in("relay@example.com", "secret-pw"));
  get_state().auth.firebase_id_token = reply.at("idToken").get<std::string>();
  try {
    run_until_complete(generic_relay(LlmFamily::XAI, {{"messages", Json::array()}}, 0.0));
    ADD_FAILURE() << "no time-out";
  } catch (const ZembleTimeoutError& e) {
    EXPECT_STREQ(e.what(), "Generic relay timed out after 0s");
  }
  EXPECT_TRUE(requests().empty());
}

// A reply without a payload key is an invalid response and adds nothing to usage.
TEST_F(Relays, AReplyWithoutPayloadIsAnInvalidResponse) {
  scenario({{{"reply", {{"no_payload", true}}}}});
  EXPECT_THROW(run_until_complete(openai_relay({{"input", "x"}})), ZembleInvalidResponseError);
  EXPECT_EQ(usage().input_tokens, 0);
}

TEST_F(Relays, RelayFunctionsRefuseCallsWithoutIdentity) {
  // TriggerOptions left at its defaults carries no identity, and the function answers with status
  // 401 before relaying anything.
  TriggerOptions no_token;
  try {
    run_until_complete(trigger_function("generic_relay", {{"llm_family", "XAI"}}, no_token));
    ADD_FAILURE() << "answered without a token";
  } catch (const http::HttpStatusError& e) {
    EXPECT_EQ(e.status(), 401);
  }
  EXPECT_TRUE(requests().empty());
}

// params_to_dict refuses a non-object and any binary value, and it returns a plain JSON object
// equal to its input.
TEST(GeminiParams, NonObjectsAreRefused) {
  EXPECT_THROW(params_to_dict(Json::array()), std::invalid_argument);
  const Json p = {{"model", "m"}, {"contents", Json::array({{{"role", "user"}}})}};
  EXPECT_EQ(params_to_dict(p), p);
  Json with_bytes = p;
  with_bytes["blob"] = Json::binary({1, 2, 3});
  EXPECT_THROW(params_to_dict(with_bytes), std::invalid_argument);
}

}  // namespace
}  // namespace zemble::ai
