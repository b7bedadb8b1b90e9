#pragma once
// Runs the tool calls a model asks for within one model attempt: refuses calls that repeat the
// previous one (and ends the attempt when the model keeps repeating), refuses tools the request
// did not offer, shows the tool's status text in the busy line, runs synchronous tools on a worker
// thread and keeps oversized output out of the model's context. Loop thread only.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "zemble/ai/tools/tools.hpp"
#include "zemble/support/task.hpp"

namespace zemble::ai {

using Json = nlohmann::ordered_json;

// Identical calls in a row at which the attempt ends (the first runs, the next two are refused).
inline constexpr int TOOL_REPEAT_LIMIT = 4;
// Longest status-text argument before it is shortened with "...".
inline constexpr std::size_t STATUS_ARG_MAX_CHARS = 30;

// The state of one model attempt: the repeat record and the names of the tools the request
// offered. Each attempt (each model, and the retry after a top-up) owns a fresh one; the caller
// keeps it alive while tool_runner runs and never shares it between concurrent requests.
struct ToolCallSession {
  std::vector<std::string> offered_tools;
  std::optional<std::string> last_tool;
  std::optional<std::string> last_params_json;
  int count = 0;
};

// A fresh session for an attempt whose request offered `offered_tools` (names).
ToolCallSession start_tool_call_session(std::vector<std::string> offered_tools);

// Runs `tool` with `args` (the model's argument object) and returns the text for the model:
// the tool's result; the over-limit notice when the result is longer than TOOL_OUTPUT_CHAR_LIMIT
// characters; "BLOCKED: ..." for a call identical to the previous one; an error text when the
// request did not offer the tool (it is then not run). Throws ZembleToolCallRepeatError at the
// repeat limit; whatever the tool throws passes through unchanged (tools report their own
// ordinary failures in their text; Cancelled and ZembleAbortChat end the attempt on purpose).
Awaitable<std::string> tool_runner(ToolCallSession& session, const tools::Tool& tool, Json args);

// Exposed for tests.
// The parameter text: compact JSON, keys sorted by code point, non-ASCII escaped.
std::string _serialize_tool_params(const Json& params);
// `action` with {file}, {folder}, {cmd}, {query}, {url} filled from `args`; unchanged when it names
// another field. Throws on a malformed template or a non-text argument value.
std::string _process_action_placeholders(const std::string& action, const Json& args);
// One line, at most STATUS_ARG_MAX_CHARS characters plus "...".
std::string _sanitize_arg(const std::string& arg);

}  // namespace zemble::ai
