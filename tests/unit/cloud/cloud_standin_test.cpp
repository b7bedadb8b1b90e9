// The cloud client against zemble-standin over loopback.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "standin_process.hpp"
#include "zemble/env.hpp"
#include "zemble/firebase.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"
#include "zemble/utils.hpp"

namespace zemble {
namespace {

// Passes requests to curl and records their addresses.
class RecordingClient : public http::Client {
 public:
  // Records the URL under the lock before forwarding, so count() also sees requests whose transfer
  // later fails. The lock is needed because concurrent callers, such as the two token checks in
  // the refresh test, can perform at the same time.
  http::Response perform(const http::Request& r, std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      urls_.push_back(r.url);
    }
    // Forwarding happens outside the lock, so a slow or stopped transfer does not block other
    // requests from being recorded.
    return curl_->perform(r, stop);
  }
  // Counts recorded URLs that contain part as a substring, so "/v1/token" matches any URL carrying
  // that path. A URL counts at most once, even if part appears in it twice.
  int count(const std::string& part) {
    std::lock_guard lock(mutex_);
    int n = 0;
    // The comparison yields a bool, which adds 0 or 1 to n.
    for (const auto& u : urls_) n += u.find(part) != std::string::npos;
    return n;
  }

 private:
  // Each recorder owns its own curl client, created when the recorder is constructed.
  std::shared_ptr<http::Client> curl_ = http::make_curl_client();
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

class CloudStandin : public ::testing::Test {
 protected:
  explicit CloudStandin(std::vector<std::string> args = {}) : standin_(std::move(args)) {}
  void SetUp() override {
    // Clearing state and draining output means each test starts with no sign-in, and printed()
    // sees only that test's own messages.
    reset_state();
    utils::take_unprinted_output();
    http::set_default_client(recorder_);
  }
  void TearDown() override { http::set_default_client(nullptr); }
  // Signs up a fresh account and puts its tokens into the session.
  Json sign_up(const std::string& email) {
    // Every account uses the same password. The reply's tokens are copied into AuthState by hand,
    // so calls with use_auth_token see a signed-in session.
    Json reply = run_until_complete(auth_sign_up(email, "secret-pw"));
    AuthState& auth = get_state().auth;
    auth.firebase_id_token = reply["idToken"].get<std::string>();
    auth.firebase_refresh_token = reply["refreshToken"].get<std::string>();
    auth.user_id = reply["localId"].get<std::string>();
    auth.user_email = email;
    return reply;
  }
  void arm(const std::string& mode, int delay_ms = 0) {
    Json body = {{"mode", mode}, {"count", 1}};
    if (delay_ms) body["delay_ms"] = delay_ms;
    ASSERT_EQ(standin_.post_json("/standin/cloud-mode", body).status, 200);
  }
  // Drains queued output into "style:text|" entries. An empty result therefore means nothing was
  // printed, and the queue is left empty for the next check.
  static std::string printed() {
    std::string out;
    for (const auto& p : utils::take_unprinted_output()) out += p.style + ":" + p.text.plain() + "|";
    return out;
  }

  cloud_test::StandinProcess standin_;
  // The fixture and the default-client setting share this one recorder object.
  std::shared_ptr<RecordingClient> recorder_ = std::make_shared<RecordingClient>();
};

TEST_F(CloudStandin, FunctionCallTakesTheUserFromTheBearerToken) {
  const Json account = sign_up("ann@example.com");
  TriggerOptions options;
  options.use_auth_token = true;
  const Json reply =
      run_until_complete(trigger_function("standin_echo", Json{{"user_id", "someone-else"}, {"n", 1}}, options));
  EXPECT_EQ(reply["payload"]["uid"], account["localId"]);
  EXPECT_EQ(reply["payload"]["received"], Json({{"user_id", "someone-else"}, {"n", 1}}));

  // Without the app key the stand-in refuses the call.
  ::setenv("ZEMBLE_APP_KEY", "wrong", 1);
  // With a wrong app key the call must fail with 403. ADD_FAILURE marks the case where it succeeds
  // instead.
  try {
    run_until_complete(trigger_function("standin_echo", Json::object(), options));
    ADD_FAILURE();
  } catch (const http::HttpStatusError& e) {
    EXPECT_EQ(e.status(), 403);
  }
  ::unsetenv("ZEMBLE_APP_KEY");
}

TEST_F(CloudStandin, PaymentRequiredAndTimeoutAreFindableCauses) {
  sign_up("bob@example.com");
  TriggerOptions options;
  options.use_auth_token = true;
  arm("402");
  try {
    run_until_complete(trigger_function("standin_echo", Json::object(), options));
    ADD_FAILURE();
  } catch (const std::exception& e) {
    // find_cause searches the exception and what it wraps, so the HTTP status is found even when a
    // higher-level error carries it.
    const auto* status = find_cause<http::HttpStatusError>(e);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->status(), 402);
  }
  // The 3000 ms delay is ten times the 0.3 s timeout, so the call must time out rather than
  // finish.
  arm("slow", 3000);
  options.timeout_seconds = 0.3;
  try {
    run_until_complete(trigger_function("standin_echo", Json::object(), options));
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_NE(find_cause<ZembleTimeoutError>(e), nullptr) << e.what();
  }
  // A reply body that is not JSON must surface directly as ZembleInvalidResponseError.
  arm("not-json");
  EXPECT_THROW(run_until_complete(trigger_function("standin_echo", Json::object(), options)),
               ZembleInvalidResponseError);
}

class ShortTokens : public CloudStandin {
 protected:
  ShortTokens() : CloudStandin({"--token-lifetime", "299"}) {}
};

TEST_F(ShortTokens, TokenWith299SecondsLeftIsRefreshedOnce) {
  sign_up("cy@example.com");
  const std::string refresh = *get_state().auth.firebase_refresh_token;
  // Two callers at once share one refresh.
  std::vector<Awaitable<void>> calls;
  // Both awaitables exist before either runs, so gather runs them concurrently. A single
  // "/v1/token" request then shows that the second caller waited on the first caller's refresh.
  calls.push_back(ensure_valid_token());
  calls.push_back(ensure_valid_token());
  run_until_complete(gather(std::move(calls)));
  EXPECT_EQ(recorder_->count("/v1/token"), 1);
  // The refresh token is unchanged, the new id token has a positive expiry, and nothing is
  // printed.
  EXPECT_EQ(get_state().auth.firebase_refresh_token, refresh);
  EXPECT_GT(get_token_expiry(*get_state().auth.firebase_id_token), 0);
  EXPECT_EQ(printed(), "");
}

// With the default lifetime, a newly signed token needs no refresh, so no token request is made.
TEST_F(CloudStandin, FreshTokenIsLeftAlone) {
  sign_up("di@example.com");
  run_until_complete(ensure_valid_token());
  EXPECT_EQ(recorder_->count("/v1/token"), 0);
}

TEST_F(CloudStandin, RefusedRefreshSignsOutInRed) {
  sign_up("ed@example.com");
  AuthState& auth = get_state().auth;
  auth.firebase_id_token = "expired.token.here";
  auth.firebase_refresh_token = "rt-not-issued";
  TriggerOptions options;
  options.use_auth_token = true;
  try {
    run_until_complete(trigger_function("standin_echo", Json::object(), options));
    ADD_FAILURE();
  } catch (const ZembleError& e) {
    EXPECT_STREQ(e.what(), "Authentication token requested but not available.");
  }
  // The refused refresh prints one red line and clears the id token, refresh token and user id,
  // but keeps the email. The function endpoint is never called.
  EXPECT_EQ(printed(), "red:\nToken refresh failed. Please log in again.|");
  EXPECT_FALSE(auth.firebase_id_token);
  EXPECT_FALSE(auth.firebase_refresh_token);
  EXPECT_FALSE(auth.user_id);
  EXPECT_EQ(auth.user_email, "ed@example.com");
  EXPECT_EQ(recorder_->count("/functions/"), 0);
}

TEST_F(CloudStandin, IdentityServiceRequests) {
  const Json account = sign_up("fay@example.com");
  const Json signed_in = run_until_complete(auth_sign_in("fay@example.com", "secret-pw"));
  EXPECT_EQ(signed_in["localId"], account["localId"]);
  try {
    run_until_complete(auth_sign_in("fay@example.com", "wrong"));
    ADD_FAILURE();
  } catch (const http::HttpStatusError& e) {
    EXPECT_EQ(e.status(), 400);
    EXPECT_NE(e.body().find("INVALID_PASSWORD"), std::string::npos);
  }
  const Json user = run_until_complete(get_auth_user_data(signed_in["idToken"].get<std::string>()));
  EXPECT_EQ(user["email"], "fay@example.com");
  run_until_complete(verify_email(signed_in["idToken"].get<std::string>()));
  run_until_complete(send_password_reset_email("fay@example.com"));
  const Json sent = standin_.get("/standin/oob-codes").json();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["requestType"], "VERIFY_EMAIL");
  EXPECT_EQ(sent[1]["requestType"], "PASSWORD_RESET");
}

TEST_F(CloudStandin, DocumentStoreRoundTrip) {
  sign_up("gil@example.com");
  const std::string token = *get_state().auth.firebase_id_token;
  // The document id contains a space and the text contains a slash and an ampersand, so escaping
  // in both the path and the value is exercised on the round trip.
  const Json data = {{"text", {{"stringValue", "a/b & c"}}}, {"read", {{"booleanValue", false}}}};
  run_until_complete(create_document("feedback", std::string("doc 1"), data, token));
  run_until_complete(update_document("feedback/doc 1", Json{{"read", {{"booleanValue", true}}}}, token));
  Json doc = run_until_complete(get_document("feedback/doc 1", token));
  EXPECT_EQ(doc["fields"]["text"]["stringValue"], "a/b & c") << "a masked update keeps other fields";
  EXPECT_EQ(doc["fields"]["read"]["booleanValue"], true);
  // Unlike update_document, overwrite_document replaces the whole field map, leaving exactly one
  // field.
  run_until_complete(overwrite_document("feedback/doc 1", Json{{"only", {{"stringValue", "x"}}}}, token));
  doc = run_until_complete(get_document("feedback/doc 1", token));
  EXPECT_EQ(doc["fields"].size(), 1u);
  run_until_complete(delete_document("feedback/doc 1", token));
  // After delete the read fails, and a read with an unknown token fails as well.
  EXPECT_THROW(run_until_complete(get_document("feedback/doc 1", token)), http::HttpStatusError);
  EXPECT_THROW(run_until_complete(get_document("feedback/doc 1", "bad-token")), http::HttpStatusError);
}

TEST_F(CloudStandin, HttpClientTransfersCanBeStopped) {
  sign_up("hal@example.com");
  arm("slow", 2000);
  http::Request r;
  r.method = "POST";
  // The function request is built by hand and run on a fresh curl client in another thread, so
  // this thread can trigger the stop while the transfer is blocked.
  r.url = standin_.url() + "/functions/" + std::string("v1_standin_echo");
  r.body = "{}";
  r.headers.emplace_back(env::AUTH_HEADER_NAME(), env::ENCRYPTED_AUTH_KEY());
  std::stop_source stop;
  auto result = std::async(std::launch::async, [&] { return http::make_curl_client()->perform(r, stop.get_token()); });
  // Stop once the stand-in holds the request (it consumed the armed mode), so the abort is mid-transfer.
  while (standin_.get("/standin/cloud-mode").json()["count"] != 0 &&
         result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    std::this_thread::yield();
  stop.request_stop();
  // A stopped transfer surfaces as Cancelled rather than as an HTTP error.
  EXPECT_THROW(result.get(), Cancelled);
}

TEST_F(CloudStandin, HttpClientBodiesAndRedirects) {
  // Posts to the echo endpoint, which returns the headers and body it received as JSON. kind picks
  // a raw, JSON or form body.
  auto echo = [this](const std::string& kind) {
    http::Request r;
    r.method = "POST";
    r.url = standin_.url() + "/standin/echo";
    if (kind == "raw") r.body = "c2VhbGVk";
    if (kind == "json") http::set_json_body(r, Json{{"a", "b"}});
    if (kind == "form") http::set_form_body(r, {{"grant_type", "refresh_token"}, {"refresh_token", "a+b/c=d"}});
    return run_until_complete(http::send(r)).json();
  };
  const Json raw = echo("raw");
  // A raw body is sent without any content-type header.
  EXPECT_FALSE(raw["headers"].contains("content-type")) << raw.dump();
  EXPECT_EQ(raw["body"], "c2VhbGVk");
  EXPECT_EQ(echo("json")["headers"]["content-type"], "application/json");
  const Json form = echo("form");
  EXPECT_EQ(form["headers"]["content-type"], "application/x-www-form-urlencoded");
  // Form encoding percent-escapes +, / and = inside values, so a+b/c=d becomes a%2Bb%2Fc%3Dd.
  EXPECT_EQ(form["body"], "grant_type=refresh_token&refresh_token=a%2Bb%2Fc%3Dd");

  http::Request r;
  r.url = standin_.url() + "/standin/redirect";
  // Redirects are not followed by default, so the 302 and its Location header come back. With
  // follow_redirects set, the response reports the final URL.
  const http::Response held = run_until_complete(http::send(r));
  EXPECT_EQ(held.status, 302);
  EXPECT_EQ(held.header("Location"), "/standin/echo");
  r.follow_redirects = true;
  const http::Response followed = run_until_complete(http::send(r));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.url, standin_.url() + "/standin/echo");
}

TEST(HttpClient, RefusesOtherSchemes) {
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://x"}) {
    SCOPED_TRACE(url);
    http::Request r;
    r.url = url;
    EXPECT_THROW(http::make_curl_client()->perform(r, {}), http::HttpError);
  }
}

}  // namespace
}  // namespace zemble
