/*
 * Sends one chat-completions body through the generic relay. It checks sign-in before anything
 * else and estimates the messages' tokens to pick the time-out. It wraps the body with the
 * family's name, then accounts the reply's billing before returning the payload untouched.
 */
#include "zemble/ai/generic_relay.hpp"

#include "zemble/ai/llm.hpp"
#include "zemble/ai/relay_call.hpp"

namespace zemble::ai {
namespace {

const relay::RelayNames kNames{"generic", "Generic", FirebaseFunction::GENERIC_RELAY};

}  // namespace

Awaitable<Json> generic_relay(LlmFamily llm_family, Json call_params,
                              std::optional<double> proxy_timeout) {
  relay::require_signed_in(kNames);
  const auto model = relay::request_model(call_params);
  // Only "messages" is counted; tools and other settings do not lengthen the time-out.
  const long long tokens = count_input_tokens(call_params.value("messages", Json::array()),
                                              model.value_or(DEFAULT_COUNT_MODEL));
  const double timeout = relay::choose_timeout(proxy_timeout, tokens);
  Json payload = Json::object();
  payload["llm_family"] = std::string(name_of(llm_family));
  payload["call_params"] = std::move(call_params);
  relay::RelayReply reply = co_await relay::call(kNames, std::move(payload), timeout);
  relay::account(relay::billing_of(reply.payload), model, reply.duration);
  co_return std::move(reply.payload);
}

}  // namespace zemble::ai
