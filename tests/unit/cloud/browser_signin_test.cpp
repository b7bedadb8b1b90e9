// Browser sign-in with the test acting as the browser (through the launcher seam).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "zemble/firebase_browser_signin.hpp"
#include "zemble/support/http.hpp"

namespace zemble {
namespace {

// Sends one real HTTP request through a new curl client with a 5 s timeout, so the test can talk
// to the local sign-in server. The shutdown checks expect a refused connection to throw
// http::HttpError.
http::Response fetch(const std::string& method, const std::string& url, const std::string& body = "",
                     http::Headers headers = {}) {
  http::Request r;
  r.method = method;
  r.url = url;
  r.body = body;
  r.headers = std::move(headers);
  r.timeout = std::chrono::seconds(5);
  return http::make_curl_client()->perform(r, {});
}

// Finds the nonce assignment in the served page and takes the text up to the next double quote, or
// returns empty when the marker is absent.
std::string nonce_of(const std::string& page) {
  const std::string mark = "const signinNonce = \"";
  const auto at = page.find(mark);
  if (at == std::string::npos) return "";
  // If no closing quote follows, find returns npos, the computed length becomes huge, and substr
  // takes the rest of the page.
  return page.substr(at + mark.size(), page.find('"', at + mark.size()) - at - mark.size());
}

// The record a browser would post; the null refresh_token and the extra field let the test check
// that the record comes back unchanged.
const char* kRecord = R"({"user_id": "u1", "email": "a@b.c", "id_token": "t", "refresh_token": null, "extra": 1})";

class BrowserSignin : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ZEMBLE_CLOUD_URL", "http://127.0.0.1:9", 1);  // gives the project a usable apiKey
    http::set_default_client(nullptr);
  }
  void TearDown() override {
    // Clears the launcher hook so a later test does not inherit a lambda capturing this test's
    // locals.
    set_browser_launcher(nullptr);
    ::unsetenv("ZEMBLE_CLOUD_URL");
    ::unsetenv("ZEMBLE_FIREBASE_API_KEY");
  }
  // Posts `body` to the callback with the page's nonce.
  static http::Response post_callback(const std::string& url, const std::string& body, const std::string& nonce,
                                      const std::string& type = "application/json") {
    // The nonce goes in the X-Signin-Nonce header; the content type defaults to JSON so a test can
    // vary just that.
    return fetch("POST", url + "/callback", body, {{"Content-Type", type}, {"X-Signin-Nonce", nonce}});
  }
};

// Probes every answer of the local server within one flow, then checks that the server stops after
// the flow has returned.
TEST_F(BrowserSignin, PageAndCallbackAnswers) {
  struct Seen {
    std::string page, page_type, nonce;
    int query = 0, icon = 0, no_nonce = 0, not_json = 0, too_big = 0, ok = 0, foreign_host = 0, by_address = 0;
    std::string foreign_body;
    std::string not_found_body, ok_body;
  } seen;
  std::vector<std::pair<int, std::string>> ready_calls;
  // The launcher plays the browser: it is called with the server's address, and all its requests
  // run while the server is live. The bad posts come before the valid one, because the valid post
  // completes the flow.
  set_browser_launcher([&seen](const std::string& url) {
    const http::Response page = fetch("GET", url);
    seen.page = page.body;
    seen.page_type = page.header("content-type").value_or("");
    seen.nonce = nonce_of(page.body);
    // A rebound host name reaches the same socket but must not get the page (nor its nonce).
    const http::Response foreign = fetch("GET", url, "", {{"Host", "rebound.example:" + url.substr(url.rfind(':') + 1)}});
    seen.foreign_host = foreign.status;
    seen.foreign_body = foreign.body;
    seen.by_address = fetch("GET", "http://127.0.0.1:" + url.substr(url.rfind(':') + 1) + "/").status;
    // Anything but the page root, even just a query string, is answered 404 with a page naming the
    // requested path.
    const http::Response query = fetch("GET", url + "/?next=x");
    seen.query = query.status;
    seen.not_found_body = query.body;
    seen.icon = fetch("GET", url + "/favicon.ico").status;
    // Wrong nonce gives 403, the right nonce with text/plain gives 415, and a body of 100 KiB of
    // spaces plus '{}' gives 413.
    seen.no_nonce = post_callback(url, kRecord, "wrong").status;
    seen.not_json = post_callback(url, kRecord, seen.nonce, "text/plain").status;
    seen.too_big = post_callback(url, std::string(100 * 1024, ' ') + "{}", seen.nonce).status;
    // The valid post resolves the sign-in with kRecord.
    const http::Response ok = post_callback(url, kRecord, seen.nonce);
    seen.ok = ok.status;
    seen.ok_body = ok.body;
    return true;
  });
  // Asks for port 12345 with a 10 s timeout; the ready callback gets the port actually bound and
  // the address sent to the browser.
  const Json result = run_until_complete(authenticate_via_browser(
      12345, 10.0, [&](int port, const std::string& url) { ready_calls.emplace_back(port, url); }));

  ASSERT_TRUE(result["port"].is_number_integer());
  const int port = result["port"].get<int>();
  // The server binds a port of its own choosing, so the requested one is ignored.
  EXPECT_NE(port, 12345) << "the port argument has no effect";
  ASSERT_EQ(ready_calls.size(), 1u);
  EXPECT_EQ(ready_calls[0].second, "http://localhost:" + std::to_string(port));
  EXPECT_EQ(result["credentials"], Json::parse(kRecord)) << "the record comes back whole";
  EXPECT_EQ(seen.page_type, "text/html; charset=utf-8");
  EXPECT_NE(seen.page.find(R"("apiKey": ")"), std::string::npos);
  EXPECT_EQ(seen.page.find("{firebase_project_placeholder}"), std::string::npos);
  // Only the nonce length, 48 characters, is checked, not its alphabet.
  EXPECT_EQ(seen.nonce.size(), 48u);
  EXPECT_EQ(seen.foreign_host, 403);
  EXPECT_EQ(seen.foreign_body.find(seen.nonce), std::string::npos);
  EXPECT_EQ(seen.by_address, 200) << "127.0.0.1:<port> is served like localhost:<port>";
  EXPECT_EQ(seen.query, 404);
  EXPECT_NE(seen.not_found_body.find("File not found: /?next=x"), std::string::npos);
  EXPECT_EQ(seen.icon, 204);
  EXPECT_EQ(seen.no_nonce, 403);
  EXPECT_EQ(seen.not_json, 415);
  EXPECT_EQ(seen.too_big, 413);
  EXPECT_EQ(seen.ok, 200);
  EXPECT_EQ(seen.ok_body, R"({"status": "success"})");

  // The server is stopped in the background once the flow returned.
  bool refused = false;
  // Polls up to 500 times, about 10 ms apart, until a connection is refused, because the server
  // stops in the background after the flow returns.
  for (int i = 0; i < 500 && !refused; ++i) {
    try {
      fetch("GET", "http://127.0.0.1:" + std::to_string(port) + "/favicon.ico");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (const http::HttpError&) {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
}

// Each post ends the flow without credentials. Malformed JSON gets 400 with an error record, a
// JSON array gets 500, and an object lacking id_token gets 200 but still yields no credentials.
TEST_F(BrowserSignin, BadPostsEndWithoutCredentials) {
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  const Case kCases[] = {
      {"not JSON", "{nope", 400},
      {"an array", "[1, 2]", 500},
      {"missing id_token", R"({"user_id": "u", "email": "e"})", 200},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    std::string body;
    set_browser_launcher([&](const std::string& url) {
      const http::Response r = post_callback(url, c.body, nonce_of(fetch("GET", url).body));
      status = r.status;
      body = r.body;
      // The post has already been made by the time the launcher reports false.
      return false;
    });
    // No port hint; the result still carries the bound port even though credentials are null.
    const Json result = run_until_complete(authenticate_via_browser(std::nullopt, 10.0));
    EXPECT_TRUE(result["credentials"].is_null());
    EXPECT_TRUE(result["port"].is_number_integer());
    EXPECT_EQ(status, c.status);
    if (c.status == 400) {
      EXPECT_EQ(body, R"({"status": "error", "message": "Invalid JSON format"})");
    }
  }
}

// Two endings with no credentials: a 0.2 s timeout with no callback at all, and a 60 s flow
// cancelled after 300 ms.
TEST_F(BrowserSignin, TimeoutAndCancellationReturnNoCredentials) {
  set_browser_launcher([](const std::string&) { return false; });
  Json result = run_until_complete(authenticate_via_browser(std::nullopt, 0.2));
  EXPECT_TRUE(result["credentials"].is_null());
  EXPECT_TRUE(result["port"].is_number_integer());

  // The coroutine lambda is invoked at once and its awaitable run; after cancel and wait, result()
  // gives null credentials instead of throwing.
  result = run_until_complete([]() -> Awaitable<Json> {
    TaskOf<Json> flow = spawn_task_of(authenticate_via_browser(std::nullopt, 60.0), "flow");
    co_await sleep_for(std::chrono::milliseconds(300));
    flow.cancel();
    co_await flow.wait();
    co_return flow.result();
  }());
  EXPECT_TRUE(result["credentials"].is_null());
}

// Keys in these placeholder forms end the flow before a server starts or the launcher runs, so the
// result has port null as well as credentials null.
TEST_F(BrowserSignin, PlaceholderApiKeyStopsBeforeAnyServer) {
  std::atomic<int> launched{0};
  // Counts any launch; the final check requires none.
  set_browser_launcher([&](const std::string&) { return ++launched > 0; });
  for (const char* key : {"xxTEST_KEY_REPLACE_MExx", "YOUR_API_KEY"}) {
    ::setenv("ZEMBLE_FIREBASE_API_KEY", key, 1);
    const Json result = run_until_complete(authenticate_via_browser());
    EXPECT_EQ(result, Json::parse(R"({"credentials": null, "port": null})"));
  }
  EXPECT_EQ(launched, 0);
}

// _shutdown_server_sync takes nullptr without effect, and shutting down a server that never got a
// request must return. Afterwards its port refuses connections and its future stays unresolved.
TEST(SigninServer, ShutdownOfAServerThatNeverServedDoesNotHang) {
  _shutdown_server_sync(nullptr);
  auto future = make_signin_future();
  auto server = start_local_server_thread(0, future);
  ASSERT_NE(server, nullptr);
  EXPECT_GT(signin_server_port(*server), 0);
  _shutdown_server_sync(server);
  EXPECT_THROW(fetch("GET", "http://127.0.0.1:" + std::to_string(signin_server_port(*server))), http::HttpError);
  EXPECT_FALSE(signin_future_done(*future));
}

// Binding the port the first server holds makes the second start return nullptr and fail its
// future, which the loop waits on in 1 ms steps. The first server's future is left untouched.
TEST(SigninServer, PortInUseFailsTheFutureOnce) {
  auto first_future = make_signin_future();
  auto first = start_local_server_thread(0, first_future);
  ASSERT_NE(first, nullptr);
  auto future = make_signin_future();
  EXPECT_EQ(start_local_server_thread(signin_server_port(*first), future), nullptr);
  // The coroutine takes its own shared_ptr copy of the future, so the future stays alive for the
  // whole wait.
  run_until_complete([](std::shared_ptr<SigninFuture> f) -> Awaitable<void> {
    while (!signin_future_done(*f)) co_await sleep_for(std::chrono::milliseconds(1));
  }(future));
  EXPECT_TRUE(signin_future_done(*future));
  EXPECT_FALSE(signin_future_done(*first_future));
  _shutdown_server_sync(first);
}

}  // namespace
}  // namespace zemble
