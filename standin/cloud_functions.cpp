// Cloud functions of the stand-in: checks the app key header, opens the sealed box with the stand-in's
// key pair, takes the user from the bearer token (never from the payload) and answers by name.
// A failure mode armed through /standin/cloud-mode applies to the next calls.
#include <httplib.h>

#include <chrono>
#include <thread>

#include "cloud_http.hpp"
#include "zemble/env.hpp"
#include "zemble/firebase_project.hpp"

namespace standin {
namespace {

std::optional<std::string> open_sealed_box(const std::string& b64) {
  std::string box(b64.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(box.data()), box.size(), b64.data(), b64.size(), "\r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len < crypto_box_SEALBYTES)
    return std::nullopt;
  std::string message(len - crypto_box_SEALBYTES, '\0');
  const CloudState& s = cloud_state();
  if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(message.data()),
                           reinterpret_cast<const unsigned char*>(box.data()), len, s.box_public, s.box_secret) != 0)
    return std::nullopt;
  return message;
}

// The armed failure for this call, consumed; "" when none.
std::string take_failure_mode(int& slow_ms) {
  CloudState& s = cloud_state();
  std::lock_guard lock(s.mutex);
  slow_ms = s.slow_ms;
  if (s.failure_remaining <= 0) return "";
  --s.failure_remaining;
  return s.failure_mode;
}

void call_function(const httplib::Request& req, httplib::Response& res) {
  const std::string app_key = zemble::env::setting("ZEMBLE_APP_KEY", zemble::STANDIN_APP_KEY);
  if (req.get_header_value(zemble::env::AUTH_HEADER_NAME()) != app_key)
    return send_error(res, 403, "Missing or invalid app key.");

  std::string text = req.body;
  if (req.get_header_value(zemble::env::ENCRYPTION_HEADER_NAME()) == "true") {
    auto opened = open_sealed_box(req.body);
    if (!opened) return send_error(res, 400, "Could not open the sealed payload.");
    text = std::move(*opened);
  }
  const Json payload = Json::parse(text, nullptr, false);
  if (payload.is_discarded()) return send_error(res, 400, "Payload is not JSON.");

  std::string uid;
  if (req.has_header("Authorization")) {
    auto verified = bearer_uid(req);
    if (!verified) return send_error(res, 401, "Invalid or expired identity token.");
    uid = *verified;
  }

  const std::string prefix = zemble::env::API_VERSION() + "_";
  const std::string full = req.matches[1];
  if (full.rfind(prefix, 0) != 0) return send_error(res, 404, "No such function: " + full);
  const std::string name = full.substr(prefix.size());

  int slow_ms = 0;
  const std::string mode = take_failure_mode(slow_ms);
  if (mode == "402") {
    return send_json(res, 402, Json{{"payload", {{"response_code", 402}, {"message", "Insufficient balance"}}}});
  }
  if (mode == "500") return send_error(res, 500, "Internal error");
  if (mode == "not-json") {
    res.status = 200;
    return res.set_content("<html>not json</html>", "text/html");
  }
  if (mode == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));

  FunctionHandler handler;
  {
    std::lock_guard lock(cloud_state().mutex);
    const auto it = cloud_state().functions.find(name);
    if (it != cloud_state().functions.end()) handler = it->second;
  }
  if (!handler) return send_error(res, 404, "No such function: " + name);
  const FunctionReply reply = handler(uid, payload);
  res.status = reply.status;
  res.set_content(reply.body, reply.content_type);
}

// Test aid: answers with the caller's uid (from the token) and the payload it received.
FunctionReply echo(const std::string& uid, const Json& payload) {
  if (uid.empty()) return {401, Json{{"error", {{"code", 401}, {"message", "Sign-in required."}}}}.dump()};
  return {200, Json{{"payload", {{"uid", uid}, {"received", payload}}}}.dump()};
}

// The analytics sink: records every event with the caller's uid (or "" when anonymous).
FunctionReply track_event(const std::string& uid, const Json& payload) {
  std::lock_guard lock(cloud_state().mutex);
  cloud_state().analytics.push_back(Json{{"uid", uid}, {"event", payload}});
  return {200, Json{{"payload", {{"recorded", true}}}}.dump()};
}

}  // namespace

void register_function_routes(httplib::Server& server) {
  register_cloud_function("standin_echo", echo);
  register_cloud_function("track_event", track_event);
  server.Post("/functions/([^/]+)", call_function);
}

}  // namespace standin
