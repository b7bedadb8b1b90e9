// Gemini answers the scripted stand-in cannot give (no candidates), against a transport that opens
// the sealed requests so the test can read what the loop sent next.
#include <gtest/gtest.h>
#include <sodium.h>

#include "zemble/ai/gemini.hpp"
#include "zemble/reply_formats.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"

namespace zemble::ai {
namespace {

// SealedTransport makes its own box keypair and publishes the public half through
// ZEMBLE_SEALED_BOX_PUBLIC_KEY. Sealed request bodies therefore open only with this instance's
// secret key. The installed fake client opens and records each body, then answers the request from
// a scripted list indexed by arrival order.
class SealedTransport {
 public:
  SealedTransport() {
    crypto_box_keypair(pk_, sk_);
    // The buffer length from sodium_base64_ENCODED_LEN counts the terminating NUL, so the string
    // ends in one extra '\0'. c_str() stops at it, so the environment value holds exactly the
    // base64 text.
    std::string key(sodium_base64_ENCODED_LEN(sizeof pk_, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(key.data(), key.size(), pk_, sizeof pk_, sodium_base64_VARIANT_ORIGINAL);
    ::setenv("ZEMBLE_SEALED_BOX_PUBLIC_KEY", key.c_str(), 1);
  }
  // The fake client's lambda captures this, so the default client is cleared here. Otherwise a
  // later request would reach a destroyed object. Unsetting the key also stops later tests from
  // sealing to a key nobody holds.
  ~SealedTransport() {
    ::unsetenv("ZEMBLE_SEALED_BOX_PUBLIC_KEY");
    http::set_default_client(nullptr);
  }
  // Answers request n with replies[n] (as the relay's "payload").
  void answer_with(std::vector<Json> replies) {
    http::set_default_client(
        std::make_shared<http::FakeClient>([this, replies](const http::Request& r) {
          sent_.push_back(open(r.body));
          http::Response res;
          res.status = 200;
          res.headers = {{"content-type", "application/json"}};
          res.body = Json({{"payload", replies.at(sent_.size() - 1)}}).dump();
          return res;
        }));
  }
  const std::vector<Json>& sent() const { return sent_; }

 private:
  // The base64 text is never shorter than the bytes it decodes to, so its size is a big enough
  // buffer, and len receives the real decoded length. The plaintext is crypto_box_SEALBYTES
  // shorter than the box. A box that fails to open is recorded as JSON null.
  Json open(const std::string& b64) const {
    std::string box(b64.size(), '\0');
    std::size_t len = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(box.data()), box.size(), b64.data(),
                      b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
    std::string plain(len - crypto_box_SEALBYTES, '\0');
    if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(plain.data()),
                             reinterpret_cast<const unsigned char*>(box.data()), len, pk_,
                             sk_) != 0)
      return nullptr;
    return Json::parse(plain);
  }
  unsigned char pk_[crypto_box_PUBLICKEYBYTES];
  unsigned char sk_[crypto_box_SECRETKEYBYTES];
  std::vector<Json> sent_;
};

// The first answer has an empty candidates array, and the second calls final_answer. The loop must
// retry without appending a model turn that has no parts, and it must add the reminder text as the
// next user turn.
TEST(GeminiTurns, AnswerWithoutCandidatesAddsNoEmptyModelTurn) {
  ASSERT_GE(sodium_init(), 0);
  reset_state();
  get_state().auth.firebase_id_token = "id-token";
  get_state().auth.user_id = "uid";
  SealedTransport transport;
  // Both answers carry this billing, so the totals checked below are 1+1 tokens each way and
  // 0.5+0.5 in cost.
  const Json billing = {{"input_tokens", 1}, {"output_tokens", 1}, {"cost", 0.5}};
  const Json final_call = {
      {"candidates",
       Json::array(
           {{{"content",
              {{"role", "model"},
               {"parts",
                Json::array(
                    {{{"function_call",
                       {{"name", "final_answer"},
                        {"args", {{"short_desc", "s"}, {"text", "t"}, {"dev_time", 2}}}}}}})}}}}})},
      {"zemble_billing", billing}};
  transport.answer_with({{{"candidates", Json::array()}, {"zemble_billing", billing}}, final_call});

  LlmParams params;
  // With the Goal reply format, the run ends only on a final_answer call, so an answer without
  // candidates leads to a second request.
  params.response_format = &reply_formats::Goal();
  LlmAttempt attempt;
  const LlmResult r = run_until_complete(call_gemini_llm(
      *LlmModel::from_name("GEMINI_3_1_FLASH_LITE"), "Plan", params, std::nullopt, attempt));

  EXPECT_EQ(r.outputs, Json::array({{{"short_desc", "s"}, {"text", "t"}, {"dev_time", 2}}}));
  EXPECT_EQ(r.usage, Json({{"input_tokens", 2}, {"output_tokens", 2}, {"cost", 1.0}}));
  ASSERT_EQ(transport.sent().size(), 2u);
  // Only the second request shows what the loop added after the answer that had no candidates.
  const Json& contents = transport.sent()[1].at("contents");
  ASSERT_EQ(contents.size(), 2u);  // the prompt and the reminder; no model turn without parts
  for (const Json& c : contents) EXPECT_FALSE(c.at("parts").empty()) << c;
  EXPECT_EQ(contents[1].at("parts")[0].at("text"), FINAL_ANSWER_REMINDER);
}

}  // namespace
}  // namespace zemble::ai
