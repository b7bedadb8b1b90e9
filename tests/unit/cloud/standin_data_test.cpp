// The stand-in as a lasting local service: its data folder, the checks on who may call it, and the
// identity web library the login page loads from it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "standin_process.hpp"
#include "zemble/env.hpp"
#include "zemble/firebase.hpp"
#include "zemble/firebase_browser_signin.hpp"
#include "zemble/support/atomic_file.hpp"
#include "zemble/support/http.hpp"

namespace zemble {
namespace {

namespace fs = std::filesystem;

class StandinData : public ::testing::Test {
 protected:
  void SetUp() override {
    http::set_default_client(nullptr);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sends through a fresh curl client, so custom Host and Origin headers go out exactly as given.
  static http::Response send(const std::string& method, const std::string& url, http::Headers headers = {},
                             const std::string& body = "") {
    http::Request r;
    r.method = method;
    r.url = url;
    r.headers = std::move(headers);
    r.body = body;
    return http::make_curl_client()->perform(r, {});
  }
  // Returns the permission bits. Because st starts zeroed, a path that cannot be read reports 0.
  static unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
  }

  fs::path dir_ = fs::temp_directory_path() / ("standin-data-" + std::to_string(::getpid()));
  fs::path data_ = dir_ / "data";
};

TEST_F(StandinData, AccountsTokensKeysAndDocumentsSurviveARestart) {
  Json account, signed_in;
  std::string public_key;
  {
    cloud_test::StandinProcess standin({}, data_);
    public_key = standin.get("/standin/public-key").body;
    account = run_until_complete(auth_sign_up("kim@example.com", "secret-pw"));
    signed_in = run_until_complete(auth_sign_in("kim@example.com", "secret-pw"));
    run_until_complete(create_document("notes", std::string("n1"), Json{{"t", {{"stringValue", "kept"}}}},
                                       signed_in["idToken"].get<std::string>()));
    ASSERT_EQ(standin.post_json("/standin/billing",
                                Json{{"email", "kim@example.com"}, {"balance", 12.5}, {"card", true}})
                  .status,
              200);
  }
  // The state file must be owner-only 0600 and the folder 0700. Neither the password nor the
  // refresh token may appear in plain text.
  const std::string state = read_file(data_ / "state.json");
  EXPECT_EQ(mode_of(data_ / "state.json"), 0600u);
  EXPECT_EQ(mode_of(data_), 0700u);
  EXPECT_EQ(state.find("secret-pw"), std::string::npos) << "passwords are stored hashed";
  EXPECT_EQ(state.find(signed_in["refreshToken"].get<std::string>()), std::string::npos)
      << "refresh tokens are stored hashed";

  // After the restart, the key pair, previously signed tokens, refresh, sign-in, documents and
  // billing all still work, and a new account gets a fresh uid.
  cloud_test::StandinProcess again({}, data_);
  EXPECT_EQ(again.get("/standin/public-key").body, public_key) << "the sealed-box key pair is kept";
  const std::string id_token = signed_in["idToken"].get<std::string>();
  EXPECT_EQ(run_until_complete(get_auth_user_data(id_token))["localId"], account["localId"])
      << "tokens signed before the restart are still valid";
  const Json refreshed = run_until_complete(refresh_id_token(signed_in["refreshToken"].get<std::string>()));
  EXPECT_EQ(refreshed["user_id"], account["localId"]);
  EXPECT_EQ(run_until_complete(auth_sign_in("kim@example.com", "secret-pw"))["localId"], account["localId"]);
  EXPECT_THROW(run_until_complete(auth_sign_in("kim@example.com", "wrong-pw")), http::HttpStatusError);
  EXPECT_EQ(run_until_complete(get_document("notes/n1", id_token))["fields"]["t"]["stringValue"], "kept");
  const Json second = run_until_complete(auth_sign_up("lee@example.com", "secret-pw"));
  EXPECT_NE(second["localId"], account["localId"]) << "new accounts never reuse a kept uid";
  EXPECT_EQ(again.get("/standin/data-dir").body, fs::weakly_canonical(data_).string());
  const Json kept = Json::parse(
      again.post_json("/standin/billing", Json{{"email", "kim@example.com"}}).body);
  EXPECT_EQ(kept["balance"], 12.5) << "balances and saved cards are kept";
  EXPECT_EQ(kept["card"], true);
}

TEST_F(StandinData, OneStandinPerDataFolder) {
  cloud_test::StandinProcess first({}, data_);
  EXPECT_THROW(cloud_test::StandinProcess second({}, data_), std::runtime_error);
  EXPECT_EQ(std::stoi(read_file(data_ / "lock")), first.pid());
}

TEST_F(StandinData, AnUnreadableStateIsKeptAsideAndAFreshOneStarts) {
  fs::create_directories(data_);
  // A corrupt state file is set aside under a name starting with "state.unreadable.", and a fresh
  // state containing box_public is written.
  write_file_atomic(data_ / "state.json", "{not json");
  cloud_test::StandinProcess standin({}, data_);
  EXPECT_EQ(standin.get("/standin/public-key").status, 200);
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(data_))
    if (entry.path().filename().string().rfind("state.unreadable.", 0) == 0) {
      ++aside;
      EXPECT_EQ(read_file(entry.path()), "{not json");
    }
  EXPECT_EQ(aside, 1);
  EXPECT_NE(read_file(data_ / "state.json").find("box_public"), std::string::npos);
}

TEST_F(StandinData, HostAndOriginChecks) {
  cloud_test::StandinProcess standin({}, data_);
  const std::string url = standin.url();
  const std::string port = std::to_string(standin.port());
  struct Case {
    const char* host;
    int status;
  };
  for (const Case& c : {Case{"evil.example", 403}, Case{"evil.example:80", 403}, Case{"127.0.0.2:", 403},
                        Case{"localhost:", 200}, Case{"127.0.0.1:", 200}}) {
    std::string host = c.host;
    // A trailing colon in the table means the real port is appended.
    if (host.back() == ':') host += port;
    SCOPED_TRACE(host);
    EXPECT_EQ(send("GET", url + "/standin/public-key", {{"Host", host}}).status, c.status);
  }
  const std::string identity = url + "/identity/v1/accounts:signInWithPassword?key=x";
  // A CORS preflight from a loopback origin gets 204 with its origin echoed back. A foreign origin
  // gets no allow-origin header, and neither does the functions endpoint, even from loopback.
  const http::Response preflight = send("OPTIONS", identity, {{"Origin", "http://localhost:4321"},
                                                              {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("access-control-allow-origin"), "http://localhost:4321");
  const http::Response foreign = send("POST", identity, {{"Origin", "https://evil.example"}}, "{}");
  EXPECT_FALSE(foreign.header("access-control-allow-origin")) << "only loopback pages may read the answers";
  const http::Response functions = send("POST", url + "/functions/v1_x", {{"Origin", "http://localhost:4321"}}, "{}");
  EXPECT_FALSE(functions.header("access-control-allow-origin")) << "only the identity and token services";
}

TEST_F(StandinData, TheLoginPageLoadsTheStandinsIdentityLibrary) {
  cloud_test::StandinProcess standin({}, data_);
  std::string page = HTML_TEMPLATE;
  EXPECT_NE(page.find("{identity_web_base}/firebasejs/9.6.10/firebase-app-compat.js"), std::string::npos);
  EXPECT_EQ(env::IDENTITY_WEB_URL(), standin.url() + "/identity-web");
  const http::Response script = standin.get("/identity-web/firebasejs/9.6.10/firebase-app-compat.js");
  EXPECT_EQ(script.status, 200);
  EXPECT_NE(script.body.find("window.firebaseui"), std::string::npos);
  EXPECT_EQ(script.header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(standin.get("/identity-web/firebasejs/ui/6.0.1/firebase-ui-auth.css").status, 200);
  EXPECT_EQ(standin.get("/identity-web/firebasejs/other.txt").status, 404);
}

}  // namespace
}  // namespace zemble
