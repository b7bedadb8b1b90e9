// The login component and /logout against the stand-in, with a temporary HOME for the settings file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "standin_process.hpp"
#include "zemble/command_handlers/on_login_command.hpp"
#include "zemble/command_handlers/on_logout_command.hpp"
#include "zemble/firebase_browser_signin.hpp"
#include "zemble/config/config_store.hpp"
#include "zemble/firebase.hpp"
#include "zemble/login.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"
#include "zemble/task_control.hpp"
#include "zemble/utils.hpp"

namespace zemble {
namespace {

namespace fs = std::filesystem;

// The fixture points HOME at a temporary folder so the settings file is written there. Each test
// starts with a reset session and settings that turn auto login on.
class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the folder name keeps parallel test processes from sharing one folder.
    home_ = fs::temp_directory_path() / ("login-home-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    // If HOME was unset, TearDown restores it as an empty string rather than unsetting it.
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home_.c_str(), 1);
    reset_state();
    get_state().user_settings = Json{{"login", {{"auto", true}}}};
    utils::take_unprinted_output();
  }
  void TearDown() override {
    ::setenv("HOME", old_home_.c_str(), 1);
    fs::remove_all(home_);
  }
  // Returns the raw sign-up reply without putting its tokens into the session.
  Json sign_up(const std::string& email) { return run_until_complete(auth_sign_up(email, "secret-pw")); }
  // Maps the sign-up reply to the credential record the login page posts: localId becomes user_id,
  // idToken becomes id_token, and refreshToken becomes refresh_token.
  Json creds(const Json& account) {
    return Json{{"user_id", account["localId"]}, {"email", account["email"]}, {"id_token", account["idToken"]},
                {"refresh_token", account["refreshToken"]}};
  }
  static std::string printed() {
    std::string out;
    for (const auto& p : utils::take_unprinted_output()) out += p.style + ":" + p.text.plain() + "|";
    return out;
  }
  // Reads the settings back from the file under the temporary HOME. The dereference assumes the
  // file exists.
  Json saved_file() { return *config::load_user_settings(); }

  cloud_test::StandinProcess standin_;
  fs::path home_;
  std::string old_home_;
};

TEST_F(Login, CompleteLoginSignsInAndSavesTheTokenPrivately) {
  const Json account = sign_up("ann@example.com");
  // complete_login fills AuthState, prints a green line, and saves the refresh token as
  // login.token in the settings file.
  run_until_complete(complete_login(creds(account)));
  const AuthState& auth = get_state().auth;
  EXPECT_EQ(auth.user_id, account["localId"].get<std::string>());
  EXPECT_EQ(auth.user_email, "ann@example.com");
  EXPECT_EQ(auth.firebase_refresh_token, account["refreshToken"].get<std::string>());
  EXPECT_EQ(printed(), "green:\nLogged in as ann@example.com|");
  EXPECT_EQ(saved_file()["login"]["token"], account["refreshToken"]);
  struct stat st {};
  ASSERT_EQ(::stat(config::user_settings_path().c_str(), &st), 0);
  // Only the permission bits are compared: owner read and write, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(has_saved_login_token());
}

TEST_F(Login, CompleteLoginRefusesForeignOrIncompleteRecords) {
  const Json ann = sign_up("ann2@example.com");
  const Json bob = sign_up("bob2@example.com");
  Json forged = creds(ann);
  // A record whose user_id belongs to a different account, and a record with no tokens, must both
  // throw. Neither may leave a sign-in in memory or on disk.
  forged["user_id"] = bob["localId"];
  EXPECT_THROW(run_until_complete(complete_login(forged)), ZembleError);
  EXPECT_THROW(run_until_complete(complete_login(Json{{"user_id", "u"}, {"email", "e"}})), ZembleError);
  EXPECT_FALSE(get_state().auth.user_id);
  EXPECT_FALSE(has_saved_login_token());
}

TEST_F(Login, SavedTokenSignsInAtStartAndLogoutForgetsIt) {
  const Json account = sign_up("cy@example.com");
  run_until_complete(complete_login(creds(account)));
  // Drains the first login message so the next check sees only the auto-login one.
  printed();

  // A restart: fresh session, settings read back from the file.
  reset_state();
  get_state().user_settings = saved_file();
  run_until_complete(attempt_auto_login());
  EXPECT_EQ(get_state().auth.user_id, account["localId"].get<std::string>());
  EXPECT_EQ(get_state().auth.user_email, "cy@example.com");
  EXPECT_GT(get_token_expiry(*get_state().auth.firebase_id_token), 0);
  EXPECT_EQ(printed(), "green:\nLogged in as cy@example.com|");

  // Logout removes the token from the file but keeps the auto switch. A second logout with nobody
  // signed in still reports success.
  command_handlers::on_logout_command();
  EXPECT_EQ(printed(), "green:\nLogout successful!|");
  EXPECT_FALSE(get_state().auth.user_id);
  EXPECT_FALSE(saved_file()["login"].contains("token"));
  EXPECT_TRUE(saved_file()["login"]["auto"].get<bool>());

  command_handlers::on_logout_command();  // nobody signed in: still a success
  EXPECT_EQ(printed(), "green:\nLogout successful!|");
}

TEST_F(Login, AutoLoginRespectsTheSwitchAndReportsARefusedToken) {
  get_state().user_settings = Json{{"login", {{"auto", false}, {"token", "rt-whatever"}}}};
  // With auto set to false, nothing happens even though a token is saved.
  run_until_complete(attempt_auto_login());
  EXPECT_EQ(printed(), "");

  // With no auto key, login is still attempted. A refused token prints a yellow line and leaves no
  // id token, but the saved token stays.
  get_state().user_settings = Json{{"login", {{"token", "rt-not-issued"}}}};
  run_until_complete(attempt_auto_login());
  EXPECT_EQ(printed(), "yellow:\nAutomatic login failed. Please log in again with /login.|");
  EXPECT_FALSE(get_state().auth.firebase_id_token);
  EXPECT_TRUE(has_saved_login_token()) << "only /logout removes the saved sign-in";
}

TEST_F(Login, LoginCommandWithTheTestAsBrowser) {
  const Json account = sign_up("dee@example.com");
  // The launcher plays the browser. It fetches the page, reads the nonce after the marker, and
  // posts the credentials to the callback with that nonce header. It returns whether the callback
  // answered 200.
  set_browser_launcher([&](const std::string& page_url) {
    http::Request get;
    get.url = page_url;
    const std::string html = http::make_curl_client()->perform(get, {}).body;
    const std::string mark = "const signinNonce = \"";
    const auto at = html.find(mark) + mark.size();
    http::Request post;
    post.method = "POST";
    post.url = page_url + "/callback";
    // The nonce is taken as the 48 characters that follow the marker.
    post.headers = {{"Content-Type", "application/json"}, {"X-Signin-Nonce", html.substr(at, 48)}};
    post.body = creds(account).dump();
    return http::make_curl_client()->perform(post, {}).status == 200;
  });
  run_until_complete(command_handlers::on_login_command());
  const std::string out = printed();
  EXPECT_NE(out.find("default:\nIf the login page did not automatically open, visit: http://localhost:"), std::string::npos);
  EXPECT_NE(out.find("green:\nLogged in as dee@example.com|"), std::string::npos) << out;
  EXPECT_EQ(get_state().auth.user_id, account["localId"].get<std::string>());

  // No sign-in arrives: one red line, the in-memory sign-in is gone, the saved one stays.
  ::setenv("ZEMBLE_LOGIN_TIMEOUT_SECONDS", "0.2", 1);
  set_browser_launcher([](const std::string&) { return false; });
  run_until_complete(command_handlers::on_login_command());
  const std::string failed = printed();
  EXPECT_NE(failed.find("red:\nLogin failed or timed out: no sign-in arrived at http://localhost:"), std::string::npos);
  // Only the timeout message appears, not the generic failure text.
  EXPECT_EQ(failed.find("Unable to complete login"), std::string::npos);
  EXPECT_FALSE(get_state().auth.user_id);
  EXPECT_TRUE(has_saved_login_token());
  ::unsetenv("ZEMBLE_LOGIN_TIMEOUT_SECONDS");
  set_browser_launcher(nullptr);
}

TEST_F(Login, ResetDuringLoginStopsTheSigninServer) {
  std::string page_url;
  set_browser_launcher([&](const std::string& url) {
    page_url = url;
    return true;
  });
  run_until_complete([&]() -> Awaitable<void> {
    // Login runs as a separate task. This coroutine waits until the launcher has stored the URL,
    // then aborts the process and joins the login task.
    Task login = spawn_task(command_handlers::on_login_command(), "login");
    while (page_url.empty()) co_await sleep_for(std::chrono::milliseconds(5));
    // The launcher has been called; give its worker's completion time to reach the loop, so the
    // reset finds the flow waiting for the sign-in rather than still opening the browser.
    co_await sleep_for(std::chrono::milliseconds(200));
    // The abort's awaitable is obtained and awaited before joining login, so the reset reaches the
    // flow while it is still waiting for the sign-in.
    auto reset = abort_process();
    co_await std::move(reset);
    co_await login.join();
    EXPECT_TRUE(login.done());
  }());
  set_browser_launcher(nullptr);
  EXPECT_NE(printed().find("red:\nLogin failed or timed out"), std::string::npos);
  // After the reset the login ends with a red failure line, and its task slot is cleared.
  EXPECT_FALSE(get_state().tasks.browser_signin_task);
  // The server is stopped in the background: its port soon refuses connections.
  bool refused = false;
  // Polls up to 500 times at 10 ms intervals, about five seconds in all, until a connection fails
  // with HttpError, because the server stops in the background.
  for (int i = 0; i < 500 && !refused; ++i) {
    http::Request probe;
    probe.url = page_url + "/favicon.ico";
    try {
      http::make_curl_client()->perform(probe, {});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (const http::HttpError&) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused) << "the sign-in server outlived the reset";
}

TEST(LoginPieces, ExtractCredentialsAndFailureText) {
  // extract_credentials returns the credentials object together with the port.
  auto [creds, port] = extract_credentials(Json::parse(R"({"credentials": {"user_id": "u"}, "port": 5})"));
  EXPECT_EQ(creds, Json::parse(R"({"user_id": "u"})"));
  EXPECT_EQ(port, 5);
  // Null credentials, an empty credentials object, or a non-object reply each give an empty first
  // element.
  for (const char* text : {R"({"credentials": null, "port": null})", R"({"credentials": {}, "port": 7})", "[]"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(extract_credentials(Json::parse(text)).first);
  }
  // The failure text names the port when one is known, and reports a start-up failure when the
  // port is nullopt.
  EXPECT_EQ(login_failure_message(5), "\nLogin failed or timed out: no sign-in arrived at http://localhost:5. Please try /login again.");
  EXPECT_EQ(login_failure_message(std::nullopt), "\nLogin failed: the local sign-in page could not be started. Please try /login again.");
}

}  // namespace
}  // namespace zemble
