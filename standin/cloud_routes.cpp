// register_cloud_routes: the identity, token, document and function services, plus the stand-in's
// own test controls under /standin/ (loopback only, like the whole server).
#include <httplib.h>

#include <cctype>
#include <iostream>

#include "cloud_http.hpp"
#include "routes.hpp"

namespace standin {

// Sets the token lifetime under the state mutex before any route exists, so every token issued by
// a request uses the configured value. Then it adds each service's routes to the same server.
void register_cloud_routes(httplib::Server& server, const Options& options) {
  {
    std::lock_guard lock(cloud_state().mutex);
    cloud_state().token_lifetime_seconds = options.token_lifetime_seconds;
  }
  register_identity_routes(server);
  register_document_routes(server);
  register_function_routes(server);
  register_relay_routes(server, options);
  register_billing_routes(server);
  register_feedback_routes(server);

  // Clients fetch the Base64 sealed-box public key here, so they know which key to seal to.
  server.Get("/standin/public-key", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(public_key_b64(), "text/plain");
  });
  // {"mode": "402" | "500" | "slow" | "not-json" | "", "count": n, "delay_ms": ms}
  server.Post("/standin/cloud-mode", [](const httplib::Request& req, httplib::Response& res) {
    // The body is parsed with exceptions off, so bad JSON gives a discarded value, which fails
    // is_object and returns a 400 reply.
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object()) return send_error(res, 400, "INVALID_JSON");
    std::lock_guard lock(cloud_state().mutex);
    CloudState& s = cloud_state();
    s.failure_mode = body.value("mode", std::string());
    // A given mode arms that many failures, and count defaults to 1: {"mode":"500"} arms one. An
    // empty or missing mode disarms, and remaining is forced to 0 whatever count says.
    s.failure_remaining = s.failure_mode.empty() ? 0 : body.value("count", 1);
    // When delay_ms is absent the previous delay is kept, so one setting lasts across later arms.
    s.slow_ms = body.value("delay_ms", s.slow_ms);
    send_json(res, 200, Json{{"mode", s.failure_mode}, {"count", s.failure_remaining}});
  });
  server.Get("/standin/cloud-mode", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(cloud_state().mutex);
    send_json(res, 200, Json{{"mode", cloud_state().failure_mode}, {"count", cloud_state().failure_remaining}});
  });
  server.Get("/standin/analytics", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(cloud_state().mutex);
    // The events are copied into the reply while the mutex is held, so a concurrent record cannot
    // change them mid-read.
    send_json(res, 200, Json(cloud_state().analytics));
  });
  server.Get("/standin/oob-codes", [](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(cloud_state().mutex);
    send_json(res, 200, Json(cloud_state().oob_codes));
  });
  // What the client sent, for tests of the HTTP layer.
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    // Header names are lowercased so tests can look them up however the client spelled them. If
    // two names differ only in case, the one seen last overwrites the earlier.
    Json headers = Json::object();
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      headers[lower] = value;
    }
    send_json(res, 200, Json{{"method", req.method}, {"headers", headers}, {"body", req.body}});
  };
  server.Get("/standin/echo", echo);
  server.Post("/standin/echo", echo);
  server.Get("/standin/redirect", [](const httplib::Request&, httplib::Response& res) {
    // Sends a redirect to the echo route, so a test can see what the client sends after following
    // it.
    res.set_redirect("/standin/echo");
  });
  // Printed once, at startup, so the key a client must seal to shows in the log.
  std::cout << "sealed-box public key: " << public_key_b64() << std::endl;
}

}  // namespace standin
