// Threads: the sign-in server serves on its own thread, one request at a time; its stop runs on a
// worker; the flow runs on the loop. The server thread never touches the SigninFuture's value: it
// posts calls to the loop, which resolve the future at most once.
//
// Start-up handshake: the starter waits on `cv` for the runner's signal. When the wait times out
// the starter marks the server abandoned; a runner that binds afterwards sees the mark and stops
// its own server, so no listening socket outlives the attempt.
#include "zemble/firebase_browser_signin.hpp"

#include <dlfcn.h>
#include <sodium.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "signin_server/signin_server.h"
#include "zemble/env.hpp"
#include "zemble/firebase_project.hpp"
#include "zemble/logger.hpp"
#include "zemble/support/http.hpp"
#include "zemble/support/process.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble {

// One-shot result slot shared by the flow on the loop and the server's handlers. The server thread
// only reads `done`, to skip posting, while the posted calls on the loop fill `value` or `error`,
// set `done` and send one item on `resolved`, so exactly one outcome is ever recorded.
struct SigninFuture {
  std::atomic<bool> done{false};  // written on the loop only
  std::optional<Json> value;
  std::exception_ptr error;
  // Receives one item when the future resolves; wait_resolved blocks on it only while `done` is
  // still false.
  Channel<int> resolved;
};

class SigninServer {
 public:
  // Detaches rather than joins, so the last owner never blocks on a runner still serving. The
  // server handle is destroyed only if create_auth_handler managed to make one.
  ~SigninServer() {
    if (thread.joinable()) thread.detach();
    if (server) api->destroy(server);
  }
  const zemble_signin_server_api* api = nullptr;
  void* server = nullptr;  // made and used by the runner thread
  std::thread thread;
  // Random hex secret placed in the page and required back in the X-Signin-Nonce header of the
  // callback.
  std::string nonce;
  int requested_port = 0;
  // The port actually bound, which differs from requested_port when 0 is requested. It is written
  // by the runner under `mutex` before the start-up signal.
  int port = 0;
  std::shared_ptr<SigninFuture> future;
  // Guards the start-up handshake fields `port`, `signalled`, `abandoned` and `error`; `cv` is
  // notified after the runner sets them.
  std::mutex mutex;
  std::condition_variable cv;
  bool signalled = false;
  bool abandoned = false;
  std::exception_ptr error;
  // Set as the runner's last step; _shutdown_server_sync keeps calling stop until it becomes true.
  std::atomic<bool> runner_done{false};
  // Serialises shutdowns, since one may come from the runner's abandoned path and another from
  // stop_local_server_background.
  std::mutex stop_mutex;
};

namespace {

// Largest callback body the module accepts, 64 KiB, passed as payload_max_length.
constexpr std::size_t kMaxCallbackBytes = 64 * 1024;
constexpr const char* kNonceHeader = "X-Signin-Nonce";
constexpr const char* kServerModule = "libzemble_signin_server.so";

// The server module lies beside the program; it is opened once, on the first sign-in, and stays.
// Throws when it cannot be loaded.
const zemble_signin_server_api& server_module() {
  static const zemble_signin_server_api* api = nullptr;
  static std::string failure;
  static std::once_flag once;
  // call_once means the load runs once per process: a failure is remembered and every later call
  // throws the same message without retrying.
  std::call_once(once, [] {
    std::error_code ec;
    // When the link cannot be read, `ec` is set and the empty parent leaves the bare module name,
    // so dlopen falls back to its normal library search.
    const auto path =
        std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / kServerModule;
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = ::dlerror();
      failure =
          std::string("Could not load the sign-in server module: ") + (why ? why : path.string());
      return;
    }
    using Entry = const zemble_signin_server_api* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(lib, ZEMBLE_SIGNIN_SERVER_ENTRY));
    const zemble_signin_server_api* found = entry ? entry() : nullptr;
    // Refuses a module whose entry is missing or whose reported ABI differs from the header this
    // file was built with.
    if (!found || found->abi != ZEMBLE_SIGNIN_SERVER_ABI) {
      failure = "Could not load the sign-in server module: " + path.string() +
                " does not match this program";
      return;
    }
    api = found;
  });
  if (!api) throw std::runtime_error(failure);
  return *api;
}

// C++ views of the module's request and response.
struct Request {
  const zemble_signin_request& raw;
  // Calls the module's own header lookup through its function pointer.
  std::string header(const char* name) const { return raw.header(&raw, name); }
  std::string target() const { return raw.target; }
  std::string body() const { return std::string(raw.body, raw.body_size); }
};

struct Response {
  zemble_signin_response& raw;
  void status(int code) { raw.status = code; }
  void set_content(const std::string& body, const char* type) {
    raw.set_content(&raw, body.data(), body.size(), type);
  }
};

BrowserLauncher& launcher() {
  // Default launcher: runs xdg-open for up to 15 s on the calling thread and reports whether the
  // process ended successfully. set_browser_launcher can replace it.
  static BrowserLauncher open = [](const std::string& url) {
    ProcessOptions options;
    options.timeout = std::chrono::seconds(15);
    return run_process_blocking({"xdg-open", url}, options).ok();
  };
  return open;
}

// May be called from any thread. The check and assignment run on the loop, so a second result or
// failure posted after the first is dropped there.
void post_result(const std::shared_ptr<SigninFuture>& f, Json value) {
  detail::post_to_loop([f, value = std::move(value)] {
    if (f->done) return;
    f->value = value;
    f->done = true;
    f->resolved.send(1);
  });
}

void post_failure(const std::shared_ptr<SigninFuture>& f, std::exception_ptr error) {
  detail::post_to_loop([f, error] {
    if (f->done) return;
    f->error = error;
    f->done = true;
    f->resolved.send(1);
  });
}

// 24 random bytes become 48 hex characters. The buffer holds those plus the terminator
// sodium_bin2hex writes.
std::string random_nonce() {
  unsigned char raw[24];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return hex;
}

// The record's key names in list form; values (tokens among them) are never logged.
std::string key_list(const Json& record) {
  std::string out = "[";
  for (const auto& [key, value] : record.items())
    out += (out.size() > 1 ? ", " : "") + py::repr(key);
  return out + "]";
}

std::string describe_record(const Json& value) {
  return value.is_object() ? "a record with keys " + key_list(value)
                           : std::string("a value of type ") + value.type_name();
}

void reply_json(Response res, int status, const Json& body) {
  res.status(status);
  res.set_content(py::dumps(body), "application/json");
}

// An object with "status" first and, if given, "message"; the ordered JSON type keeps that order
// in the reply.
Json status_body(const std::string& status, std::optional<std::string> message = std::nullopt) {
  Json body = Json::object();
  body["status"] = status;
  if (message) body["message"] = *message;
  return body;
}

// `text` made safe inside a double-quoted HTML attribute.
std::string html_attribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string build_page(const std::string& nonce) {
  const Json project = FIREBASE_PROJECT();
  // An empty project configuration is embedded as "{}" so the script still receives an object.
  std::string config = project.empty() ? "{}" : py::dumps(project);
  // Keep the configuration from closing the script element it sits in.
  for (std::size_t at; (at = config.find('<')) != std::string::npos;)
    config.replace(at, 1, "\\u003c");
  std::string page = HTML_TEMPLATE;
  auto replace_all = [&page](const std::string& from, const std::string& to) {
    // Resumes after the inserted text, so a replacement containing its own placeholder is not
    // expanded again.
    for (std::size_t at = 0; (at = page.find(from, at)) != std::string::npos; at += to.size())
      page.replace(at, from.size(), to);
  };
  replace_all("{firebase_project_placeholder}", config);
  // The nonce is inserted unescaped; it is hex only.
  replace_all("{signin_nonce_placeholder}", nonce);
  replace_all("{identity_web_base}", html_attribute(env::IDENTITY_WEB_URL()));
  return page;
}

void handle_callback(SigninServer& s, Request req, Response res) {
  auto log = logger::root_log();
  const std::string given = req.header(kNonceHeader);
  // The length is compared first because sodium_memcmp needs equal sizes. The comparison then
  // takes the same time wherever the bytes differ.
  if (given.size() != s.nonce.size() ||
      sodium_memcmp(given.data(), s.nonce.data(), given.size()) != 0) {
    log->warn("Refused a sign-in callback without this run's nonce.");
    return reply_json(res, 403, status_body("error", "Sign-in request refused"));
  }
  // rfind at position 0 is a prefix test, so "application/json; charset=utf-8" passes but
  // "text/json" does not.
  if (req.header("Content-Type").rfind("application/json", 0) != 0) {
    log->warn("Refused a sign-in callback that is not JSON.");
    return reply_json(res, 415, status_body("error", "Sign-in request refused"));
  }
  try {
    const std::string length = req.header("Content-Length");
    // An absent or non-numeric Content-Length throws into the outer catch, giving a 500 and
    // resolving the future with that error.
    if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos)
      throw std::invalid_argument("missing or invalid Content-Length header");
    Json record;
    try {
      record = Json::parse(req.body());
    } catch (const Json::parse_error& e) {
      log->error("Error decoding JSON from POST data: {}", e.what());
      // Read on the server thread only to avoid a useless post; the posted call checks `done`
      // again on the loop.
      if (!s.future->done)
        post_failure(s.future, std::make_exception_ptr(std::invalid_argument(
                                   std::string("Invalid JSON received: ") + e.what())));
      // Malformed JSON resolves the future with an invalid_argument error, so the waiting flow
      // ends with that failure instead of waiting out its timeout.
      return reply_json(res, 400, status_body("error", "Invalid JSON format"));
    }
    // A non-object value, such as an array, is treated like the other processing errors: 500 and a
    // failed future.
    if (!record.is_object())
      throw std::invalid_argument("the posted sign-in data is not a JSON object");
    log->debug("Received auth data from browser: {}", key_list(record));
    // Missing keys only warn here; the record is still posted, and run_signin rejects it after the
    // wait.
    if (!record.contains("user_id") || !record.contains("email") || !record.contains("id_token"))
      log->warn(
          "Warning: Received incomplete auth data structure from browser. Missing one of "
          "'user_id', 'email', 'id_token'.");
    if (s.future->done)
      log->warn("Future was already done when POST callback received.");
    else
      post_result(s.future, std::move(record));
    reply_json(res, 200, status_body("success"));
  } catch (const std::exception& e) {
    log->error("Error processing POST data: {}", e.what());
    // Passes the caught exception itself, so the flow reports the same error that the 500 reply
    // names.
    if (!s.future->done) post_failure(s.future, std::current_exception());
    reply_json(res, 500, status_body("error", e.what()));
  }
}

// The handlers of one server (the page, the icon and the callback), bound to its future.
SigninServer& server_of(void* user) { return *static_cast<SigninServer*>(user); }

void log_request(void*, const zemble_signin_request* req, const zemble_signin_response* res) {
  logger::root_log()->debug("HTTP Server: \"{} {}\" {}", req->method, req->target, res->status);
}

void on_error(void*, const zemble_signin_request* req, zemble_signin_response* res) {
  // A handler that already set a body keeps it; otherwise a 404 names the target and any other
  // status says "Request refused".
  if (res->has_body) return;
  const std::string target = req->target;
  const std::string message = res->status == 404 ? "File not found: " + target : "Request refused";
  logger::root_log()->error("HTTP Server Error: code {}, message {}", res->status, message);
  Response{*res}.set_content("<html><body><h1>Error " + std::to_string(res->status) + "</h1><p>" +
                                 message + "</p></body></html>",
                             "text/html; charset=utf-8");
}

// Only requests addressed to this server by its loopback names: a page whose own host name was
// rebound to 127.0.0.1 sends its own name and so never reads the page or its nonce.
int before_routing(void* user, const zemble_signin_request* req, zemble_signin_response* res) {
  const std::string host = Request{*req}.header("Host");
  const std::string port = ":" + std::to_string(server_of(user).port);
  if (host == "127.0.0.1" + port || host == "localhost" + port) return 0;
  logger::root_log()->warn("Refused a sign-in server request addressed to another host.");
  res->status = 403;
  // A non-zero return stops routing; the 403 then gets its body from on_error.
  return 1;
}

void serve_page(void* user, const zemble_signin_request* req, zemble_signin_response* raw) {
  SigninServer& s = server_of(user);
  Response res{*raw};
  // Only the exact target "/" is served; a query string such as "/?x" gets a 404.
  if (Request{*req}.target() != "/") return res.status(404);
  try {
    res.set_content(build_page(s.nonce), "text/html; charset=utf-8");
    res.status(200);
  } catch (const std::exception& e) {
    logger::root_log()->error("Error encoding HTML or replacing config: {}", e.what());
    res.status(500);
    res.set_content("Server Error: Failed to generate login page.", "text/plain");
    // A page that cannot be built ends the sign-in at once, since no callback could ever arrive.
    if (!s.future->done)
      post_failure(s.future, std::make_exception_ptr(std::runtime_error(
                                 std::string("Failed to generate login page: ") + e.what())));
  }
}

void serve_icon(void*, const zemble_signin_request* req, zemble_signin_response* res) {
  // 204 gives the browser's icon request an empty answer, which is not an error.
  res->status = Request{*req}.target() == "/favicon.ico" ? 204 : 404;
}

void serve_callback(void* user, const zemble_signin_request* req, zemble_signin_response* res) {
  // Each handler checks the exact target again instead of relying on how the module matches route
  // patterns.
  if (Request{*req}.target() != "/callback") {
    res->status = 404;
    return;
  }
  handle_callback(server_of(user), Request{*req}, Response{*res});
}

// Exactly three routes; other methods or paths fall to the module's error handling and on_error.
constexpr zemble_signin_route kRoutes[] = {
    {"GET", "/", serve_page},
    {"GET", "/favicon.ico", serve_icon},
    {"POST", "/callback", serve_callback},
};

void create_auth_handler(SigninServer& s) {
  s.api = &server_module();
  zemble_signin_config config{};
  config.user = &s;
  config.payload_max_length = kMaxCallbackBytes;
  // Five-second read and write limits, and at most one request per connection. A stalled or
  // kept-alive client therefore cannot hold the single serving thread for long.
  config.read_timeout_seconds = 5;
  config.write_timeout_seconds = 5;
  config.keep_alive_max_count = 1;
  config.routes = kRoutes;
  config.route_count = std::size(kRoutes);
  config.pre_routing = before_routing;
  config.error = on_error;
  config.log = log_request;
  s.server = s.api->create(&config);
  // On failure `s.server` stays null, so the destructor and _shutdown_server_sync skip it.
  if (!s.server) throw std::runtime_error("Could not create the sign-in server");
}

// Holds its own shared_ptr, so the server object outlives the starter's return or abandonment
// while this thread still uses it.
void server_runner(std::shared_ptr<SigninServer> self) {
  auto log = logger::root_log();
  const int requested = self->requested_port;
  try {
    create_auth_handler(*self);
    // errno is cleared first, so a failed bind that sets no errno is reported as EADDRNOTAVAIL
    // rather than a stale code.
    errno = 0;
    // Returns the port actually bound; with a requested port of 0 the system picks a free one.
    const int port = self->api->bind(self->server, "127.0.0.1", requested);
    if (port <= 0) {
      const int err = errno ? errno : EADDRNOTAVAIL;
      throw std::system_error(err, std::generic_category(),
                              "cannot listen on 127.0.0.1:" + std::to_string(requested));
    }
    log->debug("Local auth server thread attempting to bind to http://127.0.0.1:{}", requested);
    bool abandoned = false;
    {
      std::lock_guard lock(self->mutex);
      self->port = port;
      self->signalled = true;
      // `abandoned` is read under the same lock the starter takes to set it. Either the starter
      // sees `signalled`, or this thread sees the mark.
      abandoned = self->abandoned;
    }
    self->cv.notify_all();
    // After an abandoned start nobody else will stop this server. The stop is queued on a worker
    // because listen_after_bind below blocks this thread.
    if (abandoned) detail::post_to_worker([self] { _shutdown_server_sync(self); });
    // Always enter the serving loop, even when a stop is already under way: only the loop's end
    // closes the listening socket, and the stop repeats until the loop has run and ended.
    self->api->listen_after_bind(self->server);
    log->debug("Local auth server thread finished serve_forever.");
  } catch (const std::exception& e) {
    log->error("Error in server thread for port {}: {}", requested, e.what());
    {
      std::lock_guard lock(self->mutex);
      self->error = std::current_exception();
      self->signalled = true;
    }
    self->cv.notify_all();
    // The error is also posted directly. The starter posts it again, but the future keeps only the
    // first.
    post_failure(self->future, std::current_exception());
  }
  log->debug("Server runner thread for port {} exiting.", requested);
  // Written after every path, including failures, so a pending shutdown loop ends.
  self->runner_done = true;
}

std::string seconds_text(double s) {
  // Whole values print as integers, so 120.0 gives "120"; 2.5 goes through py::format_float.
  return s == static_cast<double>(static_cast<long long>(s))
             ? std::to_string(static_cast<long long>(s))
             : py::format_float(s);
}

Awaitable<void> wait_resolved(std::shared_ptr<SigninFuture> future) {
  if (!future->done) co_await future->resolved.receive();
}

Awaitable<bool> probe_until_ready(std::string url) {
  // At most 20 attempts with a 100 ms pause after each failure, so the wait is at least 2 s. Only
  // a 200 reply counts, and connection errors are ignored.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int status = 0;
    try {
      http::Request request;
      request.url = url;
      request.connect_timeout = std::chrono::milliseconds(500);
      request.timeout = std::chrono::milliseconds(1000);
      status = (co_await http::send(std::move(request))).status;
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception&) {
      // Errors that carry a cancellation are rethrown, so cancelling the flow is never mistaken
      // for a failed probe.
      if (is_cancelled(std::current_exception())) throw;
    }
    if (status == 200) co_return true;
    co_await sleep_for(std::chrono::milliseconds(100));
  }
  co_return false;
}

}  // namespace

std::shared_ptr<SigninFuture> make_signin_future() { return std::make_shared<SigninFuture>(); }
bool signin_future_done(const SigninFuture& future) { return future.done; }
int signin_server_port(const SigninServer& server) { return server.port; }
const std::string& signin_server_nonce(const SigninServer& server) { return server.nonce; }
// Replaces the process-wide launcher. A run that has already copied the old one keeps it.
void set_browser_launcher(BrowserLauncher l) { launcher() = std::move(l); }

std::shared_ptr<SigninServer> start_local_server_thread(int port,
                                                        std::shared_ptr<SigninFuture> future) {
  auto log = logger::root_log();
  auto server = std::make_shared<SigninServer>();
  server->requested_port = port;
  server->future = future;
  // The nonce is set before the thread starts, so the handlers never read it unset.
  server->nonce = random_nonce();
  server->thread = std::thread(server_runner, server);

  std::unique_lock lock(server->mutex);
  // Waits up to 30 s for the runner's signal, whether it reports success or an error.
  if (!server->cv.wait_for(lock, std::chrono::seconds(30), [&] { return server->signalled; })) {
    // Set while still holding the lock, so a runner that binds later finds the mark and stops its
    // own server.
    server->abandoned = true;
    lock.unlock();
    // Detached because the runner may still be blocked; the future is failed with a
    // ZembleTimeoutError instead.
    server->thread.detach();
    log->error("ERROR: Local server thread failed to signal startup on port {} within timeout.",
               port);
    post_failure(future, std::make_exception_ptr(ZembleTimeoutError(
                             "Server thread startup timeout on port " + std::to_string(port))));
    return nullptr;
  }
  if (server->error) {
    const std::exception_ptr error = server->error;
    lock.unlock();
    try {
      std::rethrow_exception(error);
    } catch (const std::system_error& e) {
      // Re-throwing only classifies the error for the log; an address-in-use system_error gets its
      // own message.
      if (e.code() == std::errc::address_in_use)
        log->error("\nERROR: Port {} is already in use.", port);
      else
        log->error("\nERROR: Could not start local server on port {}: {}", port, e.what());
    } catch (const std::exception& e) {
      log->error("\nERROR: Could not start local server on port {}: {}", port, e.what());
    }
    // The runner has already signalled from its catch block, so this join waits only for it to
    // return.
    if (server->thread.joinable()) server->thread.join();
    post_failure(future, error);
    return nullptr;
  }
  lock.unlock();
  log->debug("Local auth server thread started successfully on http://localhost:{}", server->port);
  return server;
}

// Blocks its caller for up to about 10 s. It runs on a worker, either from
// stop_local_server_background or from the runner's abandoned path.
void _shutdown_server_sync(std::shared_ptr<SigninServer> httpd) {
  auto log = logger::root_log();
  if (!httpd) {
    log->debug("No HTTP server instance to shut down.");
    return;
  }
  log->debug("Initiating background shutdown of local auth server...");
  try {
    std::lock_guard guard(httpd->stop_mutex);
    // stop() only acts once the serving loop runs, so repeat it until the runner has ended.
    for (int i = 0; i < 2000 && !httpd->runner_done; ++i) {
      if (httpd->server) httpd->api->stop(httpd->server);
      if (!httpd->runner_done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A detached runner (the start-up timeout case) is not joinable and is skipped. The id check
    // avoids joining the calling thread itself.
    if (httpd->thread.joinable() && httpd->thread.get_id() != std::this_thread::get_id())
      httpd->thread.join();
    log->debug("Local auth server shutdown() and server_close() called.");
  } catch (const std::exception& e) {
    log->error("Error during background server shutdown: {}", e.what());
  }
}

Awaitable<void> stop_local_server_background(std::shared_ptr<SigninServer> httpd) {
  if (!httpd) {
    logger::root_log()->debug("No server to schedule shutdown for.");
    co_return;
  }
  // Returns as soon as the stop is queued; it does not wait for the server to close.
  detail::post_to_worker([httpd] { _shutdown_server_sync(httpd); });
  logger::root_log()->debug("Scheduled server shutdown in background executor.");
  co_return;
}

namespace {

// The caller's result shape: {"credentials": record or null, "port": number or null}.
Json result_record(std::optional<Json> credentials, std::optional<int> port) {
  Json out = Json::object();
  out["credentials"] = credentials ? *credentials : Json(nullptr);
  out["port"] = port ? Json(*port) : Json(nullptr);
  return out;
}

// Waits for the future for at most `timeout` seconds. Returns false on time-out; throws Cancelled
// when the caller is cancelled.
Awaitable<bool> wait_with_timeout(std::shared_ptr<SigninFuture> future, double timeout) {
  Task waiter = spawn_task(wait_resolved(future), "sign-in wait");
  // The timeout is truncated to whole milliseconds, so 0.1 gives a 100 ms timer.
  Task timer =
      spawn_task(sleep_for(std::chrono::milliseconds(static_cast<long long>(timeout * 1000))),
                 "sign-in timer");
  std::vector<Task> tasks;
  tasks.push_back(waiter);
  tasks.push_back(timer);
  std::exception_ptr cancelled;
  std::size_t first = 0;
  try {
    first = co_await first_completed(std::move(tasks));
  } catch (...) {
    // A cancellation is held until both tasks are cancelled, so neither is left running after this
    // returns.
    cancelled = std::current_exception();
  }
  waiter.cancel();
  timer.cancel();
  if (cancelled) std::rethrow_exception(cancelled);
  // True only when the waiter finished first (index 0) and the future is resolved; a timer win
  // gives false.
  co_return first == 0 && future->done;
}

// Steps from the server start to the end of the wait; `httpd` is set once the server is up.
Awaitable<Json> run_signin(std::optional<double> timeout, OnPortReady on_port_ready,
                           std::shared_ptr<SigninServer>& httpd) {
  auto log = logger::root_log();
  auto future = make_signin_future();
  // Port 0 lets the system choose a free port.
  httpd = start_local_server_thread(0, future);
  if (!httpd) {
    // Let the posted start-up failure arrive, then report it.
    const bool arrived = co_await wait_with_timeout(future, 0.1);
    if (arrived && future->error)
      log->error("Caught exception from future after server start failure: {}",
                 describe(future->error));
    else if (!arrived)
      log->error("Caught exception from future after server start failure: ");
    co_return result_record(std::nullopt, std::nullopt);
  }
  const int port = signin_server_port(*httpd);
  // Uses the localhost name, one of the two Host values before_routing accepts.
  const std::string login_url = "http://localhost:" + std::to_string(port);

  if (!co_await probe_until_ready(login_url))
    log->warn(
        "Login server did not respond within 2 seconds; proceeding to open the browser anyway.");

  if (on_port_ready) {
    try {
      // Errors from the caller's hook are logged at debug level and never stop the sign-in.
      on_port_ready(port, login_url);
    } catch (const std::exception& e) {
      log->debug("on_port_ready callback raised an exception: {}", e.what());
    }
  }

  log->info("Attempting to open browser to {} for authentication...", login_url);
  try {
    // The launcher is copied here, so the worker uses it even if set_browser_launcher replaces it
    // meanwhile.
    BrowserLauncher open = launcher();
    auto job = [open, login_url] { return open(login_url); };  // a named local: see http::send
    const bool opened = co_await run_in_worker(std::move(job));
    if (!opened)
      log->warn("Warning: Could not automatically open browser. Please manually navigate to: {}",
                login_url);
    else
      log->debug("Browser launcher (xdg-open) completed.");
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    if (is_cancelled(std::current_exception())) throw;
    log->error("Warning: Error calling xdg-open ({}). Please manually navigate to: {}", e.what(),
               login_url);
  }

  // An explicit timeout wins; otherwise the environment's login timeout applies.
  const double wait = timeout.value_or(env::LOGIN_TIMEOUT_SECONDS());
  log->info("Waiting for user login in browser (Timeout: {} seconds)...", seconds_text(wait));
  std::exception_ptr wait_error;
  bool arrived = false;
  try {
    arrived = co_await wait_with_timeout(future, wait);
  } catch (...) {
    wait_error = std::current_exception();
  }
  if (wait_error) {
    // Cancellation is logged and turned into a credential-less result here, not rethrown to the
    // caller.
    if (is_cancelled(wait_error))
      log->warn("Authentication task was cancelled.");
    else
      log->error("An error occurred during authentication waiting: {}", describe(wait_error));
    co_return result_record(std::nullopt, port);
  }
  if (!arrived) {
    log->warn("Authentication timed out. No login detected within the time limit.");
    // Marks the future done, so the handlers and the posted calls drop any callback that arrives
    // after the timeout.
    future->done = true;  // a late callback is dropped
    co_return result_record(std::nullopt, port);
  }
  if (future->error) {
    log->error("An error occurred during authentication waiting: {}", describe(future->error));
    co_return result_record(std::nullopt, port);
  }
  log->info("Authentication successful!");
  const Json& record = *future->value;
  // Credentials are returned only when the record has all three keys; otherwise the record's key
  // names are logged, never its values.
  if (record.is_object() && record.contains("user_id") && record.contains("email") &&
      record.contains("id_token"))
    co_return result_record(record, port);
  log->error("Authentication callback received invalid data: {}", describe_record(record));
  co_return result_record(std::nullopt, port);
}

}  // namespace

// The first parameter is ignored; the server always asks the system for a port.
Awaitable<Json> authenticate_via_browser(std::optional<int>, std::optional<double> timeout,
                                         OnPortReady on_port_ready) {
  auto log = logger::root_log();
  const Json project = FIREBASE_PROJECT();
  const std::string api_key = project.value("apiKey", std::string());
  // An empty key or one containing a known placeholder returns null credentials and port before
  // any server is started.
  if (api_key.empty() || api_key.find("YOUR_API_KEY") != std::string::npos ||
      api_key.find("TEST_KEY_REPLACE_ME") != std::string::npos) {
    log->error("\n--- Cloud project configuration error ---");
    log->error("ERROR: The cloud project's configuration is not set correctly (no valid apiKey).");
    log->error(
        "Ensure firebase_project exists and has valid values, or that FIREBASE_PROJECT is properly "
        "loaded.");
    log->error("------------------------------------\n");
    co_return result_record(std::nullopt, std::nullopt);
  }

  std::shared_ptr<SigninServer> httpd;
  std::exception_ptr failure;
  Json result;
  try {
    // `httpd` is an out-parameter, so the server started inside is known even when run_signin
    // throws.
    result = co_await run_signin(timeout, std::move(on_port_ready), httpd);
  } catch (...) {
    failure = std::current_exception();
  }
  if (httpd) {
    log->debug("Initiating background server shutdown.");
    // The shutdown runs as a background task, so the result is returned without waiting up to 10 s
    // for the server to close.
    utils::background_task(stop_local_server_background(httpd), "sign-in server shutdown");
  }
  // A failure is rethrown only after the shutdown has been scheduled.
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

}  // namespace zemble
