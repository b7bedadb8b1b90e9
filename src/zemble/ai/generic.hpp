#pragma once
// The provider-neutral path of the LLM call layer: chat-completions requests (model settings from
// the catalogue, text messages, optional tools) through the relay for the other vendor families,
// with the tool-calling loop. Loop thread only; nothing outlives one call.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zemble/ai/llm.hpp"
#include "zemble/llm_roster.hpp"
#include "zemble/support/task.hpp"

namespace zemble::ai {

using Json = nlohmann::ordered_json;

inline constexpr int GENERIC_MAX_INVALID_RESPONSES = 3;

// The entry: one plain request when `params` offers no tools and asks for no reply format, else
// the tool-calling loop. Nothing is caught: relay, history and loop errors reach the caller as
// raised.
Awaitable<LlmResult> call_generic_llm(LlmModel model, std::string prompt, const LlmParams& params,
                                      std::optional<double> proxy_timeout, LlmAttempt& attempt);

// Exposed for tests.
// Sets "model", "temperature", "reasoning_effort", "service_tier" and, for a pinned OpenRouter
// model, "extra_body" on `params` (only those the model has) and returns it.
Json _set_model_params(LlmModel model, Json params = Json::object());
// (model, params) for the next request: under the thinking boost the boost model, with request
// settings made from it alone (the offered tools kept); otherwise both unchanged.
std::pair<LlmModel, Json> _apply_thinking_boost(LlmModel model, Json params);
// The first choice's message content ("" when the message has none; null when it is null).
// Throws std::runtime_error "The model gave no answer." when "choices" is an empty list.
Json _output_text(const Json& completion);
// `message` without its null members.
Json _clean_message(const Json& message);

// The tool-calling loop over `messages` (the history ending with the prompt); at most
// `max_tool_calls` relay requests.
Awaitable<LlmResult> _call_generic_tools(LlmModel model, const LlmParams& params,
                                         Json request_params, Json messages,
                                         std::optional<double> proxy_timeout, LlmAttempt& attempt,
                                         int max_tool_calls = MAX_TOOL_CALLS);

}  // namespace zemble::ai
