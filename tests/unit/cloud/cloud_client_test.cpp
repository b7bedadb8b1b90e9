// The cloud client without a network: sealing, token expiry, addresses and the requests it builds
// (through the fake HTTP client).
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <future>

#include "zemble/env.hpp"
#include "zemble/firebase.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"
#include "zemble/utils.hpp"

namespace zemble {
namespace {

// libsodium's encoded length counts a terminating NUL, so the buffer is cut at the first '\0' to
// drop it.
std::string b64(const std::string& bytes, int variant = sodium_base64_VARIANT_ORIGINAL) {
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.find('\0'));
  return out;
}

// Only the middle part carries content, as URL-safe unpadded base64 of claims; the outer parts are
// fixed text.
std::string jwt_with_claims(const std::string& claims) {
  return "eyJhbGciOiJIUzI1NiJ9." + b64(claims, sodium_base64_VARIANT_URLSAFE_NO_PADDING) + ".sig";
}

class CloudClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    // A fresh key pair for every test; the public half is published as standard base64 so sealed
    // bodies can be opened here with the secret half.
    crypto_box_keypair(pk_, sk_);
    ::setenv("ZEMBLE_SEALED_BOX_PUBLIC_KEY", b64(std::string(reinterpret_cast<char*>(pk_), 32)).c_str(), 1);
    ::setenv("ZEMBLE_CLOUD_URL", "http://127.0.0.1:9", 1);
    // reset_state clears auth between tests, and pending output is taken so that a later emptiness
    // check sees only that test's output.
    reset_state();
    utils::take_unprinted_output();
    // Each request is answered with reply_ as it stands at call time, so a test changes the answer
    // by assigning reply_; the client records every request for inspection.
    fake_ = std::make_shared<http::FakeClient>([this](const http::Request&) { return reply_; });
    http::set_default_client(fake_);
  }
  void TearDown() override {
    http::set_default_client(nullptr);
    ::unsetenv("ZEMBLE_SEALED_BOX_PUBLIC_KEY");
    ::unsetenv("ZEMBLE_CLOUD_URL");
  }
  // Base64-decodes the body and opens the sealed box with the test keys; the message is
  // crypto_box_SEALBYTES shorter than the box.
  std::string open(const std::string& body) {
    std::string box(body.size(), '\0');
    size_t len = 0;
    EXPECT_EQ(0, sodium_base642bin(reinterpret_cast<unsigned char*>(box.data()), box.size(), body.data(),
                                   body.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL));
    std::string msg(len - crypto_box_SEALBYTES, '\0');
    EXPECT_EQ(0, crypto_box_seal_open(reinterpret_cast<unsigned char*>(msg.data()),
                                      reinterpret_cast<unsigned char*>(box.data()), len, pk_, sk_));
    return msg;
  }
  // Returns the first header with exactly this name, or '<absent>' so that a missing header
  // compares as a distinct string.
  static std::string header(const http::Request& r, const std::string& name) {
    for (const auto& [n, v] : r.headers)
      if (n == name) return v;
    return "<absent>";
  }

  unsigned char pk_[32], sk_[32];
  // Default answer: 200 with a payload record; tests overwrite it before calling.
  http::Response reply_{200, {}, R"({"payload": {"ok": true}})", ""};
  std::shared_ptr<http::FakeClient> fake_;
};

TEST_F(CloudClient, SealedBoxOpensWithTheServerKeyAndEscapesNonAscii) {
  const Json payload = {{"b", "caf\xc3\xa9 \xf0\x9f\x98\x80"}, {"a", 1}};
  const std::string sealed = _sealed_box_encrypt(payload);
  const std::string expected = R"({"b":"caf\u00e9 \ud83d\ude00","a":1})";
  EXPECT_EQ(open(sealed), expected);
  // Sealing adds 48 bytes, a 32-byte ephemeral public key plus a 16-byte tag, and padded base64
  // gives 4 characters per 3 bytes rounded up. Here the 36-byte message makes an 84-byte box and
  // 112 characters.
  const size_t box = expected.size() + 48;
  EXPECT_EQ(sealed.size(), 4 * ((box + 2) / 3));
  EXPECT_NE(_sealed_box_encrypt(payload), sealed) << "every call uses a fresh ephemeral key";
}

// A key decoding to 31 or 33 bytes makes trigger_function fail with the wrapped length message,
// and text that is not base64 fails sealing. No request reaches the client in either case.
TEST_F(CloudClient, BadPublicKeyFailsBeforeAnythingIsSent) {
  for (int n : {31, 33}) {
    ::setenv("ZEMBLE_SEALED_BOX_PUBLIC_KEY", b64(std::string(n, 'k')).c_str(), 1);
    try {
      run_until_complete(trigger_function("fn", Json::object()));
      ADD_FAILURE() << "no error for a key of " << n << " bytes";
    } catch (const ZembleError& e) {
      EXPECT_STREQ(e.what(), "Failed to encrypt request payload: Invalid server public key length; expected 32 bytes");
    }
  }
  ::setenv("ZEMBLE_SEALED_BOX_PUBLIC_KEY", "not base64!", 1);
  EXPECT_THROW(_sealed_box_encrypt(Json::object()), ZembleError);
  EXPECT_TRUE(fake_->requests().empty());
}

// With use_auth_token and an unexpired session token, the call is a POST to
// functions/<API_VERSION>_relay carrying the app key, a bearer token, the caller's headers and a
// sealed body.
TEST_F(CloudClient, TriggerFunctionBuildsAddressAndHeaders) {
  ::setenv("ZEMBLE_APP_KEY", "app-key-1", 1);
  // An exp far in the future means the token is used as it is; the single recorded request shows
  // no refresh was sent.
  get_state().auth.firebase_id_token = jwt_with_claims(R"({"exp": 99999999999})");
  get_state().auth.firebase_refresh_token = "rt";
  TriggerOptions options;
  options.use_auth_token = true;
  // The caller's encryption header value 'false' is overridden: an encrypted request sends 'true'.
  options.additional_headers = {{"X-Extra", "1"}, {env::ENCRYPTION_HEADER_NAME(), "false"}};
  const Json reply = run_until_complete(trigger_function("relay", Json{{"q", 1}}, options));
  EXPECT_EQ(reply["payload"]["ok"], true);
  ASSERT_EQ(fake_->requests().size(), 1u);
  const http::Request r = fake_->requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.url, "http://127.0.0.1:9/functions/" + env::API_VERSION() + "_relay");
  EXPECT_EQ(header(r, env::AUTH_HEADER_NAME()), "app-key-1");
  EXPECT_EQ(header(r, "Authorization"), "Bearer " + *get_state().auth.firebase_id_token);
  EXPECT_EQ(header(r, "X-Extra"), "1");
  EXPECT_EQ(header(r, env::ENCRYPTION_HEADER_NAME()), "true");
  // A sealed body goes out as base64 text with no Content-Type; only unencrypted requests set
  // application/json.
  EXPECT_EQ(header(r, "Content-Type"), "<absent>");
  EXPECT_EQ(open(r.body), R"({"q":1})");
  EXPECT_EQ(r.timeout, std::chrono::milliseconds(30'000));
  ::unsetenv("ZEMBLE_APP_KEY");
}

// An explicit id_token is sent as given. Without use_auth_token no Authorization header is sent
// even if id_token is set, and use_auth_token with no session token throws before anything is
// sent.
TEST_F(CloudClient, TriggerFunctionTokenChoices) {
  TriggerOptions explicit_token;
  explicit_token.use_auth_token = true;
  explicit_token.id_token = "given";
  explicit_token.encrypt = false;
  run_until_complete(trigger_function("f", Json{{"a", 1}}, explicit_token));
  EXPECT_EQ(header(fake_->requests().back(), "Authorization"), "Bearer given");
  // With encrypt off, the compact JSON itself is the body.
  EXPECT_EQ(fake_->requests().back().body, R"({"a":1})");
  EXPECT_EQ(header(fake_->requests().back(), "Content-Type"), "application/json");

  TriggerOptions no_auth;
  no_auth.id_token = "ignored";
  run_until_complete(trigger_function("f", Json::object(), no_auth));
  EXPECT_EQ(header(fake_->requests().back(), "Authorization"), "<absent>");

  TriggerOptions session_token;
  session_token.use_auth_token = true;
  try {
    run_until_complete(trigger_function("f", Json::object(), session_token));
    ADD_FAILURE() << "no error without a session token";
  } catch (const ZembleError& e) {
    EXPECT_STREQ(e.what(), "Authentication token requested but not available.");
  }
  // Only the first two calls sent requests; the failing third sent none.
  EXPECT_EQ(fake_->requests().size(), 2u);
}

// A non-2xx status reaches the caller as an exception whose causes include http::HttpStatusError
// with the status and raw body. A 200 whose body is not JSON raises ZembleInvalidResponseError.
TEST_F(CloudClient, StatusAndBodyErrorsReachTheCaller) {
  reply_ = {402, {}, R"({"payload": {"response_code": 402}})", ""};
  try {
    run_until_complete(trigger_function("f", Json::object()));
    ADD_FAILURE();
  } catch (const std::exception& e) {
    // Looked up with find_cause instead of by catch type, so the status error need not be the
    // outermost exception.
    const auto* status = find_cause<http::HttpStatusError>(e);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->status(), 402);
    EXPECT_EQ(Json::parse(status->body())["payload"]["response_code"], 402);
  }
  reply_ = {200, {}, "<html>", ""};
  EXPECT_THROW(run_until_complete(trigger_function("f", Json::object())), ZembleInvalidResponseError);
}

// The expiry is the exp claim in seconds from the middle part, truncated if fractional and parsed
// if numeric text. It is 0 whenever the token cannot be read: wrong part count, undecodable
// base64, claims that are not JSON or not an object, or no exp.
TEST(TokenExpiry, ReadsExpFromTheMiddlePart) {
  struct Case {
    const char* name;
    std::string token;
    std::int64_t expiry;
  };
  const std::string two_mod = b64(R"({"exp":1234567890})", sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  // 'abcde' is 5 characters, one more than a multiple of 4, which no byte count encodes to, so
  // that row reads as 0.
  const Case kCases[] = {
      {"integer", jwt_with_claims(R"({"exp": 1700000000})"), 1700000000},
      {"fraction cut toward zero", jwt_with_claims(R"({"exp": 1700000000.9})"), 1700000000},
      {"numeric text", jwt_with_claims(R"({"exp": "1700000001"})"), 1700000001},
      {"no exp", jwt_with_claims(R"({"sub": "u"})"), 0},
      {"not a record", jwt_with_claims("[1]"), 0},
      {"middle not JSON", jwt_with_claims("nope"), 0},
      {"two parts", "a.b", 0},
      {"four parts", "a.b.c.d", 0},
      {"empty", "", 0},
      {"padding remainder 1 cannot decode", "h.abcde.s", 0},
      {"unpadded remainder 2", "h." + two_mod + ".s", 1234567890},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(get_token_expiry(c.token), c.expiry);
  }
}

// Without ZEMBLE_CLOUD_URL the addresses come from ZEMBLE_FIREBASE_PROJECT_ID. With it, functions
// and identity are path segments under that base, and the base's trailing slash is dropped so no
// double slash appears.
TEST(CloudAddresses, ProductionAndStandinForms) {
  ::unsetenv("ZEMBLE_CLOUD_URL");
  ::setenv("ZEMBLE_FIREBASE_PROJECT_ID", "proj-1", 1);
  EXPECT_EQ(get_functions_base_url(), "https://us-central1-proj-1.cloudfunctions.net");
  EXPECT_EQ(get_firestore_base_url(), "https://firestore.googleapis.com/v1/projects/proj-1/databases/(default)/documents");
  EXPECT_EQ(get_token_base_url(), "https://securetoken.googleapis.com");
  ::setenv("ZEMBLE_CLOUD_URL", "http://127.0.0.1:5/", 1);
  EXPECT_EQ(get_functions_base_url(), "http://127.0.0.1:5/functions");
  EXPECT_EQ(get_identity_base_url(), "http://127.0.0.1:5/identity");
  ::unsetenv("ZEMBLE_CLOUD_URL");
  ::unsetenv("ZEMBLE_FIREBASE_PROJECT_ID");
}

// Each segment is percent-encoded (space, ?, # and & here) while '/' stays a separator. Empty, '.'
// and '..' segments and leading or doubled slashes are refused, and the collection flag is
// checked: one segment passes as a collection while users/u1 does not.
TEST(DocumentAddresses, SegmentsAreEncodedAndChecked) {
  ::setenv("ZEMBLE_CLOUD_URL", "http://h", 1);
  const std::string root = get_firestore_base_url();
  EXPECT_EQ(document_address("feedback", true), root + "/feedback");
  EXPECT_EQ(document_address("users/a b?c#d&e", false), root + "/users/a%20b%3Fc%23d%26e");
  for (const char* bad : {"feedback/../x", "a//b", "", "users/.", "/a/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(document_address(bad, false), ZembleError);
  }
  EXPECT_THROW(document_address("users/u1", true), ZembleError) << "a document is no collection";
  // One updateMask.fieldPaths pair per key, joined by '&', with the field name percent-encoded.
  EXPECT_EQ(update_mask_query(Json{{"email", 1}, {"read", 2}}), "updateMask.fieldPaths=email&updateMask.fieldPaths=read");
  EXPECT_EQ(update_mask_query(Json{{"a&b", 1}}), "updateMask.fieldPaths=a%26b");
  ::unsetenv("ZEMBLE_CLOUD_URL");
}

// Each helper sends one request with the bearer token. Create takes an optional documentId query,
// update sends a field mask built from its keys, and overwrite a PUT of all fields, while get and
// delete send no body.
TEST_F(CloudClient, DocumentRequestsCarryTypedFieldsAndBearer) {
  reply_ = {200, {}, R"({"name": "x"})", ""};
  const Json data = {{"text", {{"stringValue", "hi"}}}, {"read", {{"booleanValue", false}}},
                     {"at", {{"timestampValue", "2026-01-01T00:00:00Z"}}}};
  run_until_complete(create_document("feedback", std::nullopt, data, "tok"));
  run_until_complete(create_document("feedback", std::string("id 1"), data, "tok"));
  run_until_complete(update_document("feedback/id 1", Json{{"read", {{"booleanValue", true}}}}, "tok"));
  run_until_complete(overwrite_document("feedback/id 1", data, "tok"));
  run_until_complete(get_document("feedback/id 1", "tok"));
  run_until_complete(delete_document("feedback/id 1", "tok"));
  const auto rs = fake_->requests();
  ASSERT_EQ(rs.size(), 6u);
  const std::string root = get_firestore_base_url();
  struct Expect {
    const char* method;
    std::string url;
    bool body;
  };
  const Expect kExpect[] = {{"POST", root + "/feedback", true},
                            {"POST", root + "/feedback?documentId=id%201", true},
                            {"PATCH", root + "/feedback/id%201?updateMask.fieldPaths=read", true},
                            {"PUT", root + "/feedback/id%201", true},
                            {"GET", root + "/feedback/id%201", false},
                            {"DELETE", root + "/feedback/id%201", false}};
  for (size_t i = 0; i < rs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rs[i].method, kExpect[i].method);
    EXPECT_EQ(rs[i].url, kExpect[i].url);
    EXPECT_EQ(header(rs[i], "Authorization"), "Bearer tok");
    EXPECT_EQ(!rs[i].body.empty(), kExpect[i].body);
  }
  // Bodies wrap the typed values under 'fields', and create and overwrite serialise the same data
  // identically.
  EXPECT_EQ(Json::parse(rs[0].body), Json({{"fields", data}}));
  EXPECT_EQ(rs[0].body, rs[3].body);
}

TEST_F(CloudClient, UpdateWithoutFieldsIsRefused) {
  // Refused before any request is recorded.
  EXPECT_THROW(run_until_complete(update_document("feedback/x", Json::object(), "tok")), ZembleError);
  EXPECT_TRUE(fake_->requests().empty());
}

// The same message comes for users empty, null or absent; with several records the first is
// returned, and the request body holds only the idToken.
TEST_F(CloudClient, LookupNeedsAUserRecord) {
  for (const char* body : {R"({"users": []})", R"({"users": null})", R"({})"}) {
    SCOPED_TRACE(body);
    reply_ = {200, {}, body, ""};
    try {
      run_until_complete(get_auth_user_data("tok"));
      ADD_FAILURE();
    } catch (const ZembleError& e) {
      EXPECT_STREQ(e.what(), "No user data found for the provided idToken.");
    }
  }
  reply_ = {200, {}, R"({"users": [{"localId": "a"}, {"localId": "b"}]})", ""};
  EXPECT_EQ(run_until_complete(get_auth_user_data("tok"))["localId"], "a");
  EXPECT_EQ(Json::parse(fake_->requests().back().body), Json({{"idToken", "tok"}}));
}

}  // namespace
}  // namespace zemble

namespace zemble {
namespace {

// A refresh started for an expired token fails only after a new sign-in has replaced the session.
// The late failure must leave the new tokens and user id in place and queue no output.
TEST_F(CloudClient, LateFailureOfAStaleRefreshKeepsTheRenewedSession) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Every request blocks until release is set, so the refresh stays in flight while the session is
  // swapped; it then answers INVALID_REFRESH_TOKEN.
  fake_ = std::make_shared<http::FakeClient>([released](const http::Request&) {
    released.wait();
    return http::Response{400, {}, R"({"error": {"message": "INVALID_REFRESH_TOKEN"}})", ""};
  });
  http::set_default_client(fake_);
  AuthState& auth = get_state().auth;
  // The middle part 'x' is one character and cannot decode, so its expiry reads as 0 and
  // ensure_valid_token sends a refresh with 'old'.
  auth.firebase_id_token = "expired.x.y";
  auth.firebase_refresh_token = "old";
  auth.user_id = "u1";
  const std::string fresh = jwt_with_claims(R"({"exp": 99999999999})");

  run_until_complete([&]() -> Awaitable<void> {
    Task upkeep = spawn_task(ensure_valid_token(), "upkeep");
    while (fake_->requests().empty()) co_await sleep_for(std::chrono::milliseconds(1));
    // A new sign-in lands while the old refresh is still under way.
    auth.firebase_id_token = fresh;
    auth.firebase_refresh_token = "new";
    // Released only after both tokens were replaced, so the failure arrives against the new
    // session.
    release.set_value();
    co_await upkeep.wait();
  }());

  EXPECT_EQ(auth.firebase_id_token, fresh);
  EXPECT_EQ(auth.firebase_refresh_token, "new");
  EXPECT_EQ(auth.user_id, "u1");
  EXPECT_TRUE(utils::take_unprinted_output().empty());
}

}  // namespace
}  // namespace zemble

#include "zemble/firebase_project.hpp"

namespace zemble {
namespace {

TEST(FirebaseProject, RecordComesFromSettingsInItsOrder) {
  ::setenv("ZEMBLE_FIREBASE_PROJECT_ID", "p-1", 1);
  ::setenv("ZEMBLE_FIREBASE_API_KEY", "k", 1);
  // The web config is built from settings with its keys in a fixed order, and authDomain is
  // derived from the project id.
  const Json record = FIREBASE_PROJECT();
  std::vector<std::string> keys;
  for (const auto& [k, v] : record.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"apiKey", "authDomain", "projectId", "storageBucket", "messagingSenderId",
                                            "appId", "measurementId"}));
  EXPECT_EQ(record["apiKey"], FIREBASE_API_KEY());
  EXPECT_EQ(record["projectId"], "p-1");
  EXPECT_EQ(record["authDomain"], FIREBASE_AUTH_DOMAIN());
  EXPECT_EQ(FIREBASE_AUTH_DOMAIN(), "p-1.firebaseapp.com");
  ::unsetenv("ZEMBLE_FIREBASE_PROJECT_ID");
  ::unsetenv("ZEMBLE_FIREBASE_API_KEY");
  ::unsetenv("ZEMBLE_CLOUD_URL");
  // ZEMBLE_CLOUD_URL is cleared too because setting it gives the project an apiKey, as the sign-in
  // fixture relies on; with nothing set the key is empty.
  EXPECT_EQ(FIREBASE_API_KEY(), "") << "no deployment's key is built in";
}

}  // namespace
}  // namespace zemble
