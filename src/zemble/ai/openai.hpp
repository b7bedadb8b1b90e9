#pragma once
// The OpenAI path of the LLM call layer: Responses-API requests (model settings from the catalogue,
// the conversation as input items, function tools) through the OpenAI relay, with the same
// tool-calling loop and result contract as the other vendor paths. Loop thread only.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "zemble/ai/llm.hpp"
#include "zemble/llm_roster.hpp"
#include "zemble/support/task.hpp"

namespace zemble::ai {

using Json = nlohmann::ordered_json;

inline constexpr int OPENAI_MAX_INVALID_RESPONSES = 3;

// The entry for OpenAI-family models: one plain request when `params` offers no tools and asks for
// no reply format, else the tool-calling loop. Nothing is caught.
Awaitable<LlmResult> call_openai_llm(LlmModel model, std::string prompt, const LlmParams& params,
                                     std::optional<double> proxy_timeout, LlmAttempt& attempt);

// Exposed for tests.
// The request settings the model asks for: "model", "temperature", "reasoning" {"effort"},
// "service_tier", "text" {"verbosity"} (only those it has).
Json _openai_model_params(LlmModel model);
// The text of a response's completed message items (their "output_text" parts), or null.
Json openai_output_text(const Json& response);

Awaitable<LlmResult> _call_openai_tools(LlmModel model, const LlmParams& params, Json request,
                                        std::optional<double> proxy_timeout, LlmAttempt& attempt,
                                        int max_tool_calls = MAX_TOOL_CALLS);

}  // namespace zemble::ai
