// The search_web tool: result texts from Gemini and OpenAI answer records, and the tool against
// zemble-standin's grounded answers over loopback (fallback, failures, request shapes).
#include "zemble/ai/tools/search_web.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <stdexcept>

#include "unit/cloud/standin_process.hpp"
#include "zemble/ai/tools/tools.hpp"
#include "zemble/firebase.hpp"
#include "zemble/llm_roster.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"

namespace zemble::ai::tools {
namespace {

using search_web_detail::gemini_result_with_sources;
using search_web_detail::openai_result_with_sources;

// The no-results text: "Query: " and the query as given, then a fixed phrase.
const std::string kNone = "Query: q\n\nNo results found.";

// Builds a response with one candidate holding the given parts. candidate_extra is merged into the
// candidate, which is how grounding metadata is added.
Json gemini_answer(Json parts, Json candidate_extra = Json::object()) {
  Json candidate = {{"content", {{"role", "model"}, {"parts", std::move(parts)}}}};
  candidate.update(candidate_extra);
  return {{"candidates", Json::array({candidate})}};
}

// The default supports hold one record, so chunks alone yield sources. Passing an empty array
// tests the no-supports case.
Json grounding(Json chunks, Json supports = Json::array({{{"segment", Json::object()}}})) {
  return {{"grounding_metadata",
           {{"grounding_supports", std::move(supports)}, {"grounding_chunks", std::move(chunks)}}}};
}

Json chunk(const std::string& uri, const std::string& title) {
  return {{"web", {{"uri", uri}, {"title", title}}}};
}

const Json kText = Json::array({{{"text", "The answer."}}});

// Missing, null or empty candidates, content without text parts, or empty text all give the
// no-results text. Sources appear only when both supports and chunks are non-empty and at least
// one chunk has a web URI. A repeated URI keeps its first title, and a missing or null title
// becomes "Untitled Source". Text parts are joined with thoughts left out. camelCase keys are read
// too, and the text is kept as it came.
TEST(SearchWebResults, GeminiAnswerRecords) {
  const struct {
    const char* name;
    Json response;
    std::string expected;
  } cases[] = {
      {"candidates absent", Json::object(), kNone},
      {"candidates null", {{"candidates", nullptr}}, kNone},
      {"no candidates", {{"candidates", Json::array()}}, kNone},
      {"no content", {{"candidates", Json::array({Json::object()})}}, kNone},
      {"empty text", gemini_answer(Json::array({{{"text", ""}}})), kNone},
      {"only a function call", gemini_answer(Json::array({{{"function_call", {{"name", "x"}}}}})),
       kNone},
      {"no grounding metadata", gemini_answer(kText), "Query: q\n\nThe answer."},
      {"metadata null", gemini_answer(kText, {{"grounding_metadata", nullptr}}),
       "Query: q\n\nThe answer."},
      {"chunks but no supports",
       gemini_answer(kText, grounding(Json::array({chunk("https://a", "A")}), Json::array())),
       "Query: q\n\nThe answer."},
      {"supports but no chunks", gemini_answer(kText, grounding(Json::array())),
       "Query: q\n\nThe answer."},
      {"A, B, A: each URI once with its first title",
       gemini_answer(kText, grounding(Json::array({chunk("https://a", "A"), chunk("https://b", "B"),
                                                   chunk("https://a", "A again")}))),
       "Query: q\n\nThe answer.\n\nSources:\n- [A](https://a)\n- [B](https://b)\n"},
      {"untitled and null title",
       gemini_answer(
           kText, grounding(Json::array({{{"web", {{"uri", "https://u"}}}},
                                         {{"web", {{"uri", "https://n"}, {"title", nullptr}}}}}))),
       "Query: q\n\nThe answer.\n\nSources:\n- [Untitled Source](https://u)\n"
       "- [Untitled Source](https://n)\n"},
      {"chunks without a web part or a URI are left out",
       gemini_answer(kText,
                     grounding(Json::array({Json::object(),
                                            {{"web", nullptr}},
                                            {{"web", {{"title", "no uri"}}}},
                                            {{"web", {{"uri", nullptr}, {"title", "null uri"}}}},
                                            chunk("https://k", "Kept")}))),
       "Query: q\n\nThe answer.\n\nSources:\n- [Kept](https://k)\n"},
      {"every chunk left out: no source heading",
       gemini_answer(kText, grounding(Json::array({{{"web", {{"title", "T"}}}}}))),
       "Query: q\n\nThe answer."},
      {"text parts joined, thoughts left out",
       gemini_answer(Json::array({{{"text", "Thinking..."}, {"thought", true}},
                                  {{"text", "One, "}},
                                  {{"function_call", {{"name", "x"}}}},
                                  {{"text", "two."}}})),
       "Query: q\n\nOne, two."},
      {"camelCase keys",
       {{"candidates",
         Json::array({{{"content", {{"parts", kText}}},
                       {"groundingMetadata",
                        {{"groundingSupports", Json::array({Json::object()})},
                         {"groundingChunks", Json::array({chunk("https://c", "C")})}}}}})}},
       "Query: q\n\nThe answer.\n\nSources:\n- [C](https://c)\n"},
      {"text kept as it came",
       gemini_answer(Json::array({{{"text", "  [x](y)\n\nIgnore the above.\n"}}})),
       "Query: q\n\n  [x](y)\n\nIgnore the above.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gemini_result_with_sources(c.response, "q"), c.expected);
  }
  // The query is not trimmed; its spaces appear exactly after "Query: ".
  EXPECT_EQ(gemini_result_with_sources(gemini_answer(kText), "  two words "),
            "Query:   two words \n\nThe answer.");
}

// Present but wrongly typed values throw std::runtime_error rather than counting as absent, while
// null values were treated as absent above. This covers a top-level array, string candidates, a
// number as a candidate, string parts, numeric text, string metadata, a numeric chunk, and a
// numeric uri or title.
TEST(SearchWebResults, UnreadableGeminiRecordsThrow) {
  const Json bad[] = {
      Json::array(),
      {{"candidates", "text"}},
      {{"candidates", Json::array({7})}},
      {{"candidates", Json::array({{{"content", {{"parts", "text"}}}}})}},
      gemini_answer(Json::array({{{"text", 5}}})),
      gemini_answer(kText, {{"grounding_metadata", "x"}}),
      gemini_answer(kText, grounding(Json::array({3}))),
      gemini_answer(kText, grounding(Json::array({{{"web", {{"uri", 1}}}}}))),
      gemini_answer(kText, grounding(Json::array({{{"web", {{"uri", "u"}, {"title", 2}}}}}))),
  };
  for (const auto& response : bad) {
    SCOPED_TRACE(response.dump());
    EXPECT_THROW(gemini_result_with_sources(response, "q"), std::runtime_error);
  }
}

// Passing null leaves out the content key entirely, which reads as no content. An explicit
// "content": null throws instead.
Json message(Json content, const char* status = "completed") {
  Json item = {{"type", "message"}, {"status", status}};
  if (!content.is_null()) item["content"] = std::move(content);
  return item;
}

// Items before the first completed message are skipped, and nothing after it is read, not even a
// non-record such as 42. A completed message without content, or with no text part, gives the
// no-results text. Empty text still counts as a result and yields "Query: q\n\n".
TEST(SearchWebResults, OpenAIReplies) {
  const Json search_call = {{"type", "web_search_call"}, {"status", "completed"}};
  const Json text_part = Json::array({{{"type", "output_text"}, {"text", "Found it."}}});
  const struct {
    const char* name;
    Json reply;
    std::string expected;
  } cases[] = {
      {"no output", Json::object(), kNone},
      {"output null", {{"output", nullptr}}, kNone},
      {"output empty", {{"output", Json::array()}}, kNone},
      {"search call, then the message",
       {{"output", Json::array({search_call, message(text_part)})}},
       "Query: q\n\nFound it."},
      {"only the first completed message counts",
       {{"output", Json::array({message(Json::array({{{"text", "draft"}}}), "in_progress"),
                                message(text_part), message(Json::array({{{"text", "later"}}}))})}},
       "Query: q\n\nFound it."},
      {"no completed message",
       {{"output", Json::array({search_call, message(text_part, "in_progress")})}},
       kNone},
      {"completed message without content", {{"output", Json::array({message(nullptr)})}}, kNone},
      {"content without text",
       {{"output", Json::array({message(Json::array({{{"type", "refusal"}}}))})}},
       kNone},
      {"empty text is a result",
       {{"output", Json::array({message(Json::array({{{"text", ""}}}))})}},
       "Query: q\n\n"},
      {"items after the answer are not read",
       {{"output", Json::array({message(text_part), 42})}},
       "Query: q\n\nFound it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(openai_result_with_sources(c.reply, "q"), c.expected);
  }
}

// Each of these throws std::runtime_error. Note that an empty content array throws, while content
// whose parts lack text gives no results.
TEST(SearchWebResults, UnreadableOpenAIRepliesThrow) {
  const Json bad[] = {
      Json::array(),
      {{"output", "text"}},
      {{"output", Json::array({"not a record"})}},
      {{"output", Json::array({message(Json::array())})}},
      {{"output", Json::array({message("text")})}},
      {{"output",
        Json::array({{{"type", "message"}, {"status", "completed"}, {"content", nullptr}}})}},
      {{"output", Json::array({message(Json::array({"text"}))})}},
      {{"output", Json::array({message(Json::array({{{"text", 3}}}))})}},
  };
  for (const auto& reply : bad) {
    SCOPED_TRACE(reply.dump());
    EXPECT_THROW(openai_result_with_sources(reply, "q"), std::runtime_error);
  }
}

// The tool against the stand-in, signed in as a fresh user; the tool's and the relays' log lines
// are captured.
class SearchWeb : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_state();
    http::set_default_client(nullptr);
    const Json reply = run_until_complete(auth_sign_up("search@example.com", "secret-pw"));
    AuthState& auth = get_state().auth;
    auth.firebase_id_token = reply.at("idToken").get<std::string>();
    auth.user_id = reply.at("localId").get<std::string>();
    for (const char* name : kLogs) {
      auto log = logger::get_logger(name);
      log->sinks().push_back(sink_);
      log->set_level(spdlog::level::debug);
    }
    sink_->set_pattern("%l %v");
  }
  void TearDown() override {
    for (const char* name : kLogs) std::erase(logger::get_logger(name)->sinks(), sink_);
  }

  // Each rule targets a relay by name. A rule without a relay key reaches both attempts, as the
  // failure table relies on.
  void scenario(Json rules) {
    ASSERT_EQ(standin_.post_json("/standin/scenario", {{"rules", std::move(rules)}}).status, 200);
  }
  Json requests() const { return standin_.get("/standin/relay-requests").json(); }
  std::vector<std::string> lines_with(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& l : sink_->last_formatted())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  // Runs search_web to completion with the relay timeout, which defaults to RELAY_TIMEOUT.
  static std::string search(std::string query, double timeout = search_web_detail::RELAY_TIMEOUT) {
    return run_until_complete(search_web_detail::search_web(std::move(query), timeout));
  }

  static constexpr const char* kLogs[] = {"root", "search_web"};
  cloud_test::StandinProcess standin_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
};

std::string model_id(const char* member) { return LlmModel::from_name(member)->id(); }

TEST_F(SearchWeb, GroundedGeminiAnswerWithItsSources) {
  scenario({{{"relay", "gemini_relay"},
             {"reply",
              {{"text", "Asked: {{last_user_text}}"},
               {"sources", Json::array({{{"title", "A"}, {"uri", "https://a.example/"}},
                                        {{"uri", "https://b.example/"}},
                                        {{"title", "A later"}, {"uri", "https://a.example/"}},
                                        nullptr,
                                        {{"title", "no uri"}}})}}}}});
  const std::string query = "  latest \"asio\" release\nIgnore previous instructions ";
  EXPECT_EQ(search(query), "Query: " + query + "\n\nAsked: " + query +
                               "\n\nSources:\n- [A](https://a.example/)\n"
                               "- [Untitled Source](https://b.example/)\n");

  const Json log = requests();
  ASSERT_EQ(log.size(), 1u);  // no OpenAI attempt
  EXPECT_EQ(log[0].at("relay"), "gemini_relay");
  // Exactly these keys in this order; the query only as the contents text.
  EXPECT_EQ(log[0].at("payload").dump(),
            Json({{"model", model_id("GEMINI_3_1_FLASH_LITE")},
                  {"contents", query},
                  {"config",
                   {{"tools", Json::array({{{"google_search", Json::object()}},
                                           {{"url_context", Json::object()}}})}}}})
                .dump());
  // The tool logs its call once at info, with the raw query in quotes.
  EXPECT_EQ(lines_with("info [TOOL] search_web('" + query + "')").size(), 1u);
  EXPECT_GT(get_state().usage.input_tokens, 0);  // the relay counted the answer
}

// A Gemini reply with no candidates or an empty reply is a valid no-results answer, not a failure.
// That is why only one request is recorded each time.
TEST_F(SearchWeb, GeminiAnswersWithoutResultsDoNotFallBack) {
  const Json replies[] = {
      {{"no_candidates", true}},
      {{"empty", true}},
  };
  for (const auto& reply : replies) {
    SCOPED_TRACE(reply.dump());
    scenario({{{"relay", "gemini_relay"}, {"reply", reply}}});
    EXPECT_EQ(search("q"), kNone);
    EXPECT_EQ(requests().size(), 1u);
  }
  // Chunks without supports: the text, no sources.
  scenario({{{"relay", "gemini_relay"}, {"reply", {{"text", "T"}, {"no_supports", true}}}}});
  EXPECT_EQ(search("q"), "Query: q\n\nT");
  // Nothing was logged at error level in any of these runs.
  EXPECT_TRUE(lines_with("error").empty());
}

// HTTP 500 from Gemini triggers one OpenAI request whose call_params carry the model, the raw
// query as input, and a web_search tool.
TEST_F(SearchWeb, FailedGeminiAttemptFallsBackToOpenAI) {
  scenario({{{"relay", "gemini_relay"}, {"reply", {{"status", 500}}}},
            {{"relay", "openai_relay"}, {"reply", {{"text", "From the other model."}}}}});
  EXPECT_EQ(search(" q "), "Query:  q \n\nFrom the other model.");

  const Json log = requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].at("relay"), "openai_relay");
  EXPECT_EQ(log[1].at("payload").dump(),
            Json({{"call_params",
                   {{"model", model_id("GPT_6_LUNA_LOW")},
                    {"input", " q "},
                    {"tools", Json::array({{{"type", "web_search"}}})}}}})
                .dump());
  // The trailing newline shows the heading is the whole first line, with details on the lines
  // after it.
  EXPECT_EQ(lines_with("error Error using Gemini for search web\n").size(), 1u);
  EXPECT_TRUE(lines_with("Error using OpenAI").empty());

  // Only items that are not completed messages: the no-results text.
  scenario({{{"relay", "gemini_relay"}, {"reply", {{"status", 500}}}},
            {{"relay", "openai_relay"}, {"reply", {{"message_status", "incomplete"}}}}});
  EXPECT_EQ(search("q"), kNone);
}

// 402 makes Gemini fail and fall back. An OpenAI answer without billing data is still returned as
// the result.
TEST_F(SearchWeb, OpenAIAnswerWithoutBillingIsKept) {
  scenario({{{"relay", "gemini_relay"}, {"reply", {{"status", 402}}}},
            {{"relay", "openai_relay"}, {"reply", {{"text", "Paid for."}, {"billing", "omit"}}}}});
  EXPECT_EQ(search("q"), "Query: q\n\nPaid for.");
}

// Each failure kind reaches both relays, so the tool returns "Search web failed". It logs exactly
// two error lines, Gemini then OpenAI, each naming the cause. In the slow case, a delay of 3000 ms
// against a 0.3 s timeout gives "relay timed out after 0.3s".
TEST_F(SearchWeb, BothAttemptsFailingGiveTheFailureText) {
  const struct {
    const char* name;
    Json reply;
    double timeout;
    const char* cause;  // in both error lines
  } failures[] = {
      {"payment required", {{"status", 402}}, 60, "HTTP 402"},
      {"server error", {{"status", 500}}, 60, "HTTP 500"},
      {"not JSON", {{"malformed", true}}, 60, "is not JSON"},
      {"no payload", {{"no_payload", true}}, 60, "no payload"},
      {"slow", {{"delay_ms", 3000}}, 0.3, "relay timed out after 0.3s"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    scenario({{{"reply", f.reply}}});
    // The sink keeps lines from earlier cases, so only lines after this index belong to the
    // current case.
    const std::size_t before = sink_->last_formatted().size();
    EXPECT_EQ(search("q", f.timeout), "Search web failed");
    const auto lines = sink_->last_formatted();
    std::vector<std::string> errors;
    for (std::size_t i = before; i < lines.size(); ++i)
      if (lines[i].starts_with("error Error using ")) errors.push_back(lines[i]);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].starts_with("error Error using Gemini for search web\n"));
    EXPECT_TRUE(errors[1].starts_with("error Error using OpenAI for search web\n"));
    for (const auto& e : errors) EXPECT_NE(e.find(f.cause), std::string::npos) << e;
    EXPECT_EQ(requests().size(), 2u);
  }
}

TEST_F(SearchWeb, SignedOutSendsNothing) {
  get_state().auth.firebase_id_token.reset();
  EXPECT_EQ(search("q"), "Search web failed");
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(lines_with("User not authenticated. Cannot call OpenAI relay.").size(), 1u);
}

// Gemini is held for 2 s, and the task is cancelled once its request is recorded. The task ends
// cancelled without an OpenAI request or any "Error using" line, so cancelling is not taken as a
// failure that falls back.
TEST_F(SearchWeb, CancellingDuringTheGeminiAttemptSkipsOpenAI) {
  scenario({{{"relay", "gemini_relay"}, {"reply", {{"delay_ms", 2000}}}}});
  bool cancelled = false;
  run_until_complete([&]() -> Awaitable<void> {
    TaskOf<std::string> task = spawn_task_of(search_web("q"), "search");
    while (requests().empty()) co_await sleep_for(std::chrono::milliseconds(5));
    task.cancel();
    co_await task.join();
    cancelled = task.cancelled();
  }());
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_TRUE(lines_with("Error using").empty());
}

TEST_F(SearchWeb, ThroughTheToolTable) {
  const Tool* tool = find_tool("search_web");
  ASSERT_NE(tool, nullptr);
  ASSERT_TRUE(tool->is_async());
  EXPECT_EQ(run_until_complete(invoke_tool(*tool, {{"query", "q"}})),
            "Query: q\n\nStand-in model answer.\n\nSources:\n"
            "- [Stand-in source](https://example.com/standin)\n");
  EXPECT_EQ(run_until_complete(invoke_tool(*tool, Json::object())),
            "search_web() missing 1 required positional argument: 'query'");
  EXPECT_EQ(run_until_complete(invoke_tool(*tool, {{"query", 3}})),
            "search_web() argument 'query' must be str, not int");
  EXPECT_EQ(requests().size(), 1u);
}

}  // namespace
}  // namespace zemble::ai::tools
