#pragma once
// The llm component's shared services for the relay clients: input token estimates, the relay
// time-out for a request of a given size, and the session's usage counters. Loop thread for
// update_usage_if_available; the counters are pure and run anywhere.
#include <nlohmann/json.hpp>
#include <string_view>

namespace zemble::ai {

using Json = nlohmann::ordered_json;

// The model name used when a request names none.
inline constexpr const char* DEFAULT_COUNT_MODEL = "gpt-4o";

// Estimated tokens of `text` for `model` (every model is counted with the one estimator).
long long count_tokens(std::string_view text, std::string_view model = DEFAULT_COUNT_MODEL);

// Estimated input tokens of a request's items: a single text, or a list of Gemini content
// records, OpenAI input items or chat messages (in their JSON form). Every text inside counts,
// arguments given as objects count as their JSON text, and each list item adds a small framing
// overhead. Never throws for any JSON value.
long long count_input_tokens(const Json& items, std::string_view model = DEFAULT_COUNT_MODEL);

// Seconds a relay call of `tokens` input tokens may take: grows with the request, within
// [RELAY_MIN_TIMEOUT_SECONDS, RELAY_MAX_TIMEOUT_SECONDS].
inline constexpr double RELAY_MIN_TIMEOUT_SECONDS = 120.0;
inline constexpr double RELAY_MAX_TIMEOUT_SECONDS = 900.0;
double get_timeout_for_tokens(long long tokens);

// Adds a billing block {"input_tokens", "output_tokens", "cost"} to the session's UsageState.
// Null, a non-object or an empty object adds nothing (returns false). A missing or non-numeric
// member counts as 0 and is logged as a warning, so a paid answer is never lost over it.
// Loop thread only.
bool update_usage_if_available(const Json& usage);

}  // namespace zemble::ai
