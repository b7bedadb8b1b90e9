#pragma once
// The Gemini path of the LLM call layer: turns a conversation, a prompt and a catalogue model into
// Gemini requests (contents, system instruction, generation config, function declarations), sends
// them through the Gemini relay and runs the tool-calling loop until the model's final answer.
// Loop thread only; nothing outlives one call.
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

// Answers in a row without any function call (while a final answer is due) at which a loop ends.
inline constexpr int GEMINI_MAX_INVALID_RESPONSES = 3;

// The entry for Gemini-family models: the text-only call when `params` offers no tools and asks
// for no reply format, else the tool-calling loop. ZembleError kinds and Cancelled pass
// unchanged; any other failure is logged and thrown as std::runtime_error "Problem using Gemini:
// <error>" with the failure nested.
Awaitable<LlmResult> call_gemini_llm(LlmModel model, std::string prompt, const LlmParams& params,
                                     std::optional<double> proxy_timeout, LlmAttempt& attempt);

// Request building, exposed for tests.
// (contents, system instruction): the conversation and the prompt as Gemini contents; every system
// message's text, then `extra_instruction` when non-empty, joined by blank lines (nullopt when
// that is empty). Throws the history errors of chat_log.
std::pair<Json, std::optional<std::string>> _prepare_gemini_history(
    const Json& messages, const std::optional<std::string>& extra_instruction,
    const std::string& prompt);
// Tool schemas as function declarations: without top-level "type" and "strict", and without
// "additionalProperties" directly under "parameters". New records.
Json sanitize_function_schemas(const Json& schemas);
// The generation config the model's catalogue entry asks for: "thinking_config" (level, else
// budget), "service_tier", "temperature" (when set and not zero).
Json _gen_model_config(LlmModel model);
// The model id to send: the boost model's when the running goal asks for the thinking boost.
std::string _apply_thinking_boost(LlmModel model);
// `history` (null: none) followed by one {"role", "parts"} content. A new list.
Json extend_message_history(const Json& history, const std::string& role, const Json& parts);
// The text of an answer (its first candidate's text parts, thoughts left out), or null.
Json gemini_response_text(const Json& response);

Awaitable<LlmResult> _call_gemini_text_out(LlmModel model, std::string prompt,
                                           const LlmParams& params,
                                           std::optional<double> proxy_timeout);
// The tool-calling loop; at most `max_tool_calls` relay requests.
Awaitable<LlmResult> _call_gemini_tools(LlmModel model, std::string prompt, const LlmParams& params,
                                        std::optional<double> proxy_timeout, LlmAttempt& attempt,
                                        int max_tool_calls = MAX_TOOL_CALLS);

}  // namespace zemble::ai
