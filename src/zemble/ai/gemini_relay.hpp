#pragma once
// The Gemini relay client: sends one Gemini request (model, contents, config in their JSON form)
// through the maker's Gemini relay cloud function for the signed-in user and returns the answer
// record with the billed usage. Loop thread only; keeps no state.
#include <nlohmann/json.hpp>
#include <optional>

#include "zemble/support/task.hpp"

namespace zemble::ai {

using Json = nlohmann::ordered_json;

struct GeminiRelayResult {
  Json response;  // the GenerateContentResponse as JSON ("candidates", "usage_metadata", ...)
  Json usage;     // the billing block as the reply carried it (maybe {}); null when absent
};

// Sends `params` ({"model", "contents", "config", ...}) and returns the answer. `proxy_timeout`
// in seconds; nullopt: chosen from the request's size. Throws std::runtime_error when no user is
// signed in (nothing sent); std::invalid_argument when `params` is not an object or holds binary
// data; ZembleTimeoutError on a time-out; std::runtime_error "Failed to call Gemini relay" with
// the cause nested (an HTTP 402 among them) for other failures of the call. Cancelled passes.
Awaitable<GeminiRelayResult> gemini_relay(Json params,
                                          std::optional<double> proxy_timeout = std::nullopt);

// A deep copy of `params` as plain JSON. Throws std::invalid_argument ("Input must be a
// dictionary, but got <type>" / "Unsupported type found during conversion: <type>").
Json params_to_dict(const Json& params);

}  // namespace zemble::ai
