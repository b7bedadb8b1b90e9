#pragma once
// What the three relay clients share: the sign-in check, the one cloud-function call with its
// time-out and error wrapping, and the accounting of a paid answer. Loop thread only.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "zemble/enums.hpp"
#include "zemble/support/task.hpp"

namespace zemble::ai::relay {

using Json = nlohmann::ordered_json;

// How one relay names itself in its texts: "Gemini", "OpenAI" or "generic".
struct RelayNames {
  const char* label;  // "... Cannot call <label> relay.", "Failed to call <label> relay"
  const char* title;  // "<title> relay timed out after ..."
  FirebaseFunction function;
};

// Throws std::runtime_error "User not authenticated. Cannot call <label> relay." when the session
// holds no identity token (none or empty).
void require_signed_in(const RelayNames& names);

// The request's "model" when it is text, else nullopt.
std::optional<std::string> request_model(const Json& request);

// `proxy_timeout` when given, else the time-out for `tokens` input tokens.
double choose_timeout(std::optional<double> proxy_timeout, long long tokens);

// The time-out as its text form in messages: "60", "0.5".
std::string timeout_text(double seconds);

struct RelayReply {
  Json payload;            // the reply's "payload" object
  long long duration = 0;  // whole seconds of the call, half to even
};

// Calls the relay function with `payload` and the session's identity token. A time-out (also a
// time-out of 0 or less, which is over before it starts) throws ZembleTimeoutError "<title> relay
// timed out after <t>s"; any other failure of the call throws std::runtime_error "Failed to call
// <label> relay" with the failure nested as its cause; Cancelled passes. A reply without a
// "payload" object throws ZembleInvalidResponseError.
Awaitable<RelayReply> call(const RelayNames& names, Json payload, double timeout_seconds);

// The reply's billing block when it is a non-empty object, else null.
Json billing_of(const Json& payload);

// Adds the billing block to the usage counters and records one statistics event for `model_id`
// (the request's model). The answer is already paid for: an unknown or missing model is logged
// and only the event is skipped. A null block does nothing but the (empty) usage update.
void account(const Json& billing, const std::optional<std::string>& model_id, long long duration);

}  // namespace zemble::ai::relay
