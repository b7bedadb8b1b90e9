/*
 * Implements the steps the relays share: checking the sign-in token, choosing and printing a
 * time-out, making one cloud-function call and unwrapping its payload, and recording usage for a
 * billed reply. call captures any failure of trigger_function and passes it to raise_call_failure.
 * That function lets cancellation through unchanged and re-raises time-outs with the relay's own
 * message. It logs every other failure with its cause chain and wraps it as a nested
 * std::runtime_error.
 */
#include "zemble/ai/relay_call.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "zemble/ai/llm.hpp"
#include "zemble/analytics.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/firebase.hpp"
#include "zemble/llm_roster.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::ai::relay {
namespace {

// The failure's text with the texts of its causes, for the error log (there is no stack trace to
// print in this build; the chain says where it came from).
std::string chain_text(std::exception_ptr e) {
  // Follows ZembleError causes recursively, giving text such as "A (caused by: B (caused by: C))".
  // A failure of any other type ends the chain.
  std::string out = describe(e);
  try {
    std::rethrow_exception(e);
  } catch (const ZembleError& z) {
    if (z.cause()) out += " (caused by: " + chain_text(z.cause()) + ")";
  } catch (...) {
  }
  return out;
}

// Turns a failure of the cloud-function call into the relay's own error.
[[noreturn]] void raise_call_failure(const RelayNames& names, std::exception_ptr failure,
                                     double timeout) {
  // Cancellation is checked before anything else, so it is neither logged nor rewrapped.
  if (is_cancelled(failure)) std::rethrow_exception(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const ZembleTimeoutError&) {
    const std::string message =
        fmt::format("{} relay timed out after {}s", names.title, timeout_text(timeout));
    logger::root_log()->warn("{}", message);
    throw ZembleTimeoutError(message, failure);
  } catch (...) {
    logger::root_log()->error("Error calling {} relay function: {}", names.label,
                              chain_text(failure));
    // Inside the handler, throw_with_nested attaches the failure being handled as the nested cause
    // of the new error.
    std::throw_with_nested(std::runtime_error(fmt::format("Failed to call {} relay", names.label)));
  }
}

}  // namespace

void require_signed_in(const RelayNames& names) {
  const auto& token = get_state().auth.firebase_id_token;
  if (!token || token->empty())
    throw std::runtime_error(
        fmt::format("User not authenticated. Cannot call {} relay.", names.label));
}

std::optional<std::string> request_model(const Json& request) {
  auto it = request.is_object() ? request.find("model") : request.end();
  if (!request.is_object() || it == request.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

double choose_timeout(std::optional<double> proxy_timeout, long long tokens) {
  // A given proxy_timeout wins even when it is zero or negative, which call then rejects at once.
  return proxy_timeout ? *proxy_timeout : get_timeout_for_tokens(tokens);
}

std::string timeout_text(double seconds) {
  // Whole values print without a decimal point, so 60.0 gives "60". The 1e15 bound keeps the cast
  // inside long long range. Fractions, infinities and NaN go to py::format_float.
  if (std::isfinite(seconds) && seconds == std::floor(seconds) && std::fabs(seconds) < 1e15)
    return fmt::format("{}", static_cast<long long>(seconds));
  return py::format_float(seconds);
}

Awaitable<RelayReply> call(const RelayNames& names, Json payload, double timeout_seconds) {
  Json reply;
  std::exception_ptr failure;
  const auto started = std::chrono::steady_clock::now();
  try {
    // The HTTP layer reads a zero time-out as "no limit"; a time-out that is already over fails
    // here instead of waiting forever.
    if (!(timeout_seconds >= 0.001)) throw http::HttpTimeoutError("time-out of 0 seconds");
    TriggerOptions options;
    options.use_auth_token = true;
    options.timeout_seconds = timeout_seconds;
    reply = co_await trigger_function(std::string(to_string(names.function)), std::move(payload),
                                      options);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) raise_call_failure(names, failure, timeout_seconds);

  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  RelayReply out;
  // nearbyint uses the current rounding mode, which by default rounds halves to even, so 2.5 s
  // gives 2 and 3.5 s gives 4.
  out.duration = static_cast<long long>(std::nearbyint(elapsed.count()));  // half to even
  auto it = reply.is_object() ? reply.find("payload") : reply.end();
  if (!reply.is_object() || it == reply.end() || !it->is_object())
    throw ZembleInvalidResponseError(
        fmt::format("The {} relay's reply has no payload object.", names.label));
  out.payload = std::move(*it);
  co_return out;
}

Json billing_of(const Json& payload) {
  auto it = payload.find("zemble_billing");
  // An empty object counts as no billing, so account skips the statistics event for it.
  if (it == payload.end() || !it->is_object() || it->empty()) return nullptr;
  return *it;
}

void account(const Json& billing, const std::optional<std::string>& model_id, long long duration) {
  update_usage_if_available(billing);
  // update_usage_if_available has already run even for a null block; only the statistics event
  // needs a billing block and a known model.
  if (billing.is_null()) return;
  std::optional<LlmModel> model;
  try {
    // A missing model id goes through the same catch as an unknown one, so both only log a
    // warning.
    if (!model_id) throw std::invalid_argument("Unknown LLM model: None");
    model = LlmModel::from_id(*model_id);
  } catch (const std::exception& e) {
    logger::root_log()->warn("LLM statistics not recorded: {}", e.what());
    return;
  }
  // A token count that is absent or not a number is passed on as nullopt rather than zero.
  auto token_count = [&](const char* key) -> std::optional<long long> {
    auto it = billing.find(key);
    if (it == billing.end() || !it->is_number()) return std::nullopt;
    return it->get<long long>();
  };
  analytics::track_llm_stats(get_state().auth.user_id, token_count("input_tokens"),
                             token_count("output_tokens"), duration, std::string(model->name()),
                             std::string(to_string(model->family())));
}

}  // namespace zemble::ai::relay
