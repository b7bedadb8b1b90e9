#pragma once
// The stand-in's scripted model. A scenario is an ordered list of rules; each relay request is
// answered by the first rule that matches it (relay, texts it contains, reply format or offered
// tool, model, call number, conversation turn, uses left), or by the built-in answer when none
// does. Every request is recorded so tests can read back what the client sent. Thread-safe.
//
// Scenario file: {"rules": [rule, ...]}. Rule members (all optional):
//   "name": text shown in the request log
//   "relay": "gemini_relay" | "openai_relay" | "generic_relay"
//   "contains": text or list of texts, each found in some text of the request
//   "reply_format": field name the offered final_answer tool's parameters declare, or true for
//                   any reply format, false for none
//   "tool": name of a tool the request offers
//   "model": the request's model id
//   "call": 1-based number of the relay request since the scenario was loaded
//   "turn": model replies already in the conversation (0 on the first request of an exchange)
//   "times": the rule answers at most this many requests
//   "reply": what to answer (below)
// Reply members:
//   "text": answer text; "empty": true answers with an empty text
//   "tool_calls": [{"name": ..., "args": {...}}, ...]
//   "final_answer": arguments of a final_answer call, or "auto" (filled from the offered schema),
//                   or "file_summaries" (one summary record per file block of the request)
//   "status": error status (402, 500, ...) instead of an answer
//   "malformed": true answers with a body that is not JSON
//   "no_payload": true answers {} without "payload"
//   "delay_ms": wait before answering
//   "billing": the billing block to send, or "omit"
//   "sources": [{"title", "uri"}] found when the vendor's search tool is offered (default: one;
//              [] gives no grounding metadata, a null entry a chunk without a web part)
//   "no_candidates": true answers Gemini with an empty candidate list
//   "no_supports": true gives Gemini grounding chunks with an empty list of supports
//   "message_status": status of the OpenAI message item (default "completed")
//   "model": the model id the answer names (default: the request's)
// In texts and string arguments, "{{last_user_text}}" stands for the request's last user text.
#include <nlohmann/json.hpp>
#include <string>

#include "cloud_state.hpp"

namespace standin {

// Replaces the scenario; clears the request log and the call count. Throws std::invalid_argument
// when `scenario` is not {"rules": [objects]}.
void load_scenario(const Json& scenario);
// Reads and loads a scenario file; throws std::runtime_error when it cannot be read or parsed.
void load_scenario_file(const std::string& path);

// The relay requests since the scenario was loaded (the last 1000): {"call", "relay", "uid",
// "rule", "payload"}.
Json relay_request_log();

// Answers one relay request of `uid` (already authenticated) to function `relay`.
FunctionReply answer_relay(const std::string& relay, const std::string& uid, const Json& payload);

}  // namespace standin
