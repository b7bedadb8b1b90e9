#pragma once
// The generic relay client: sends one chat-completions request body, with the model's vendor
// family, through the maker's relay cloud function for the other vendor families. Loop thread
// only; keeps no state.
#include <nlohmann/json.hpp>
#include <optional>

#include "zemble/enums.hpp"
#include "zemble/support/task.hpp"

namespace zemble::ai {

using Json = nlohmann::ordered_json;

// Sends {"llm_family": <member name>, "call_params": call_params} and returns the reply's payload
// unchanged: the chat-completions object ("choices") with its "zemble_billing" block kept.
// `proxy_timeout` in seconds; nullopt: chosen from the request's size. Fails like gemini_relay
// ("... generic relay").
Awaitable<Json> generic_relay(LlmFamily llm_family, Json call_params,
                              std::optional<double> proxy_timeout = std::nullopt);

}  // namespace zemble::ai
