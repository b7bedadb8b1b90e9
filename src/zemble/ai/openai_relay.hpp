#pragma once
// The OpenAI relay client: sends one Responses-API request body through the maker's OpenAI relay
// cloud function for the signed-in user. Loop thread only; keeps no state.
#include <nlohmann/json.hpp>
#include <optional>

#include "zemble/support/task.hpp"

namespace zemble::ai {

using Json = nlohmann::ordered_json;

// Sends {"call_params": call_params} and returns the reply's payload unchanged: the response
// object ("output" items) with its "zemble_billing" block kept. `proxy_timeout` in seconds;
// nullopt: chosen from the request's size. Fails like gemini_relay ("... OpenAI relay").
Awaitable<Json> openai_relay(Json call_params, std::optional<double> proxy_timeout = std::nullopt);

}  // namespace zemble::ai
