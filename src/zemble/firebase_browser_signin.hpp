#pragma once
// Browser sign-in: a short-lived web server on 127.0.0.1 serves the login page, the user's browser
// signs in with the identity provider there and posts the tokens back to "/callback" with the
// per-run nonce the page holds. The result crosses from the server thread to the loop only through
// posted calls. Everything is logged to the root log; nothing is printed, and tokens are never logged.
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zemble/support/task.hpp"

namespace zemble {

using Json = nlohmann::ordered_json;

// The login page (firebase_login_page.html, compiled in); "{firebase_project_placeholder}" becomes
// the project's web configuration, "{signin_nonce_placeholder}" the run's nonce and
// "{identity_web_base}" the address the identity provider's web library is loaded from.
extern const char* const HTML_TEMPLATE;

// Called on the loop once the local server answers: (port, login page address).
using OnPortReady = std::function<void(int port, const std::string& url)>;

// Runs one browser sign-in on the loop. Returns {"credentials": <posted record or null>,
// "port": <port or null>}. Never raises for ordinary failures (they are logged); a cancellation
// while waiting for the browser also ends with credentials null. `port` has no effect (the
// system picks a free port); `timeout` defaults to env::LOGIN_TIMEOUT_SECONDS().
Awaitable<Json> authenticate_via_browser(std::optional<int> port = std::nullopt,
                                         std::optional<double> timeout = std::nullopt,
                                         OnPortReady on_port_ready = {});

// --- the pieces, for tests ---

// The one-shot result of a sign-in, owned by the loop; resolved only by calls posted to the loop.
struct SigninFuture;
std::shared_ptr<SigninFuture> make_signin_future();
bool signin_future_done(const SigninFuture& future);

class SigninServer;
// Starts the server thread and waits (blocking, at most 30 s) until it listens on 127.0.0.1:`port`
// (0: any free port). Returns null after logging why when it did not come up; the future then
// gets the error posted. A server that comes up after the wait gave up is stopped, not leaked.
std::shared_ptr<SigninServer> start_local_server_thread(int port, std::shared_ptr<SigninFuture> future);
int signin_server_port(const SigninServer& server);
const std::string& signin_server_nonce(const SigninServer& server);

// Hands the server's stop to a worker thread and returns at once. Null: logs and does nothing.
Awaitable<void> stop_local_server_background(std::shared_ptr<SigninServer> httpd);
// Stops the server and waits for its thread; never throws. Worker threads only.
void _shutdown_server_sync(std::shared_ptr<SigninServer> httpd);

// Opens `url` in the user's browser; true when a browser was started. Tests replace it.
using BrowserLauncher = std::function<bool(const std::string& url)>;
void set_browser_launcher(BrowserLauncher launcher);

}  // namespace zemble
