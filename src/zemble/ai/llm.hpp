#pragma once
// The llm component's shared services for the relay clients: input token estimates, the relay
// time-out for a request of a given size, and the session's usage counters. Loop thread for
// update_usage_if_available; the counters are pure and run anywhere.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zemble/ai/tool_runner.hpp"
#include "zemble/ai/validate_final_answer.hpp"
#include "zemble/enums.hpp"
#include "zemble/llm_roster.hpp"
#include "zemble/support/record_schema.hpp"
#include "zemble/support/task.hpp"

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

// --- what the LLM call layer's vendor paths share ---

// Most relay requests one tool-calling loop sends (all calls of one answer are one request).
inline constexpr int MAX_TOOL_CALLS = 100;
// Fraction of every context window kept free for the answer; a prompt above the rest skips the
// model.
inline constexpr double HEADROOM_PERCENT = 0.1;

// What a stage asks of one LLM request besides the prompt.
struct LlmParams {
  Json messages;  // the conversation before the prompt (a list of {"role", "content"}); null: none
  std::optional<std::vector<std::string>> tools;         // names of the tools offered
  const support::RecordType* response_format = nullptr;  // the answer must be a final_answer call
  bool google_search = false;       // Gemini text road only: ground with the vendor's search
  bool google_url_context = false;  // Gemini text road only: let the vendor read URLs
  std::optional<std::string> system_prompt;  // Gemini only: an extra system text
};

// The state of one model attempt: the tool runner's repeat record and the count of rejected final
// answers. ask_llm makes a new one for every attempt and for the retry after a top-up.
struct LlmAttempt {
  ToolCallSession tools;
  FinalAnswerState final_answer;
};

// What a vendor path returns: the output list (one text, null or final answer; empty when a loop
// spent its request budget) and the usage block {"input_tokens", "output_tokens", "cost"} (null
// when the relay sent none).
struct LlmResult {
  Json outputs = Json::array();
  Json usage;
};

// The reminder sent when a model that must give a final answer calls no tool.
inline constexpr const char* FINAL_ANSWER_REMINDER =
    "You **must** call the `final_answer` tool and return its output to complete your task.";

// The prompt as it may go to an OpenAI-family model or through the chat-completions relay:
// valid UTF-8, without NUL and other control characters (tab, line feed and carriage return
// kept). `model_id` names the OpenAI model; every model gets the same clean-up today.
std::string sanitise_text_for_openai(std::string_view text,
                                     std::optional<std::string_view> model_id = std::nullopt);
// The same clean-up for Gemini.
std::string sanitise_text_for_gemini(std::string_view text);

// The ordered fail-over list for `purpose` at `thinking`. With `llm_family`, that family's direct
// members move to the front, the rest keeping their order.
std::vector<LlmModel> get_llm_roster(LlmPurpose purpose,
                                     ThinkingLevel thinking = ThinkingLevel::DEFAULT,
                                     std::optional<LlmFamily> llm_family = std::nullopt);
// The model that replaces `model` under the thinking boost; `model` itself when it has none.
LlmModel get_boost_model(LlmModel model);
// True when the running goal's issue record asks for the thinking boost. Read under the checkpoint
// lock, since tools on worker threads write the issue record.
bool thinking_boost_requested();

// A tool call's outcome: the tool's text, or the message of an ordinary failure.
struct ToolCallOutcome {
  bool ok = true;
  std::string text;
};
// Runs one tool call of the model through tool_runner. Cancelled, ZembleAbortChat and
// ZembleToolCallRepeatError pass unchanged; any other failure comes back as {false, message}.
Awaitable<ToolCallOutcome> run_model_tool_call(ToolCallSession& session, const tools::Tool& tool,
                                               Json args);

// One tool call in the chat-completions manner (the OpenAI path shares it): its arguments are JSON
// text. The result is the valid final answer (the turn then ends), or the text that answers the
// call: the decoding error, the corrective text for a bad final answer, the disabled-tool or
// unknown-tool text, the tool's own text or "ERROR executing <tool>: <error>". Errors that end the
// attempt on purpose pass (see run_model_tool_call), as does ZembleFinalAnswerError.
struct ChatToolCallResult {
  std::optional<Json> final_answer;
  std::string output;
};
Awaitable<ChatToolCallResult> answer_chat_tool_call(const std::string& tool_name,
                                                    const Json& arguments,
                                                    const std::vector<std::string>& enabled_tools,
                                                    const support::RecordType* response_format,
                                                    std::optional<LlmFamily> family,
                                                    LlmAttempt& attempt);

// Names written as ['a', 'b'] ([] when empty), as the model is shown them.
std::string quoted_tool_names(const std::vector<std::string>& names);
// Adds a relay answer's usage block to `sums` ({"input_tokens", "output_tokens", "cost"}); a
// missing block or member counts 0 with a warning, as the answer is already paid for.
void add_usage(Json& sums, const Json& usage);
// The zero sums the loops start from; `integer_cost` starts "cost" at 0 instead of 0.0.
Json zero_usage(bool integer_cost = false);
// Ends a loop whose request budget is spent: logs `warning` and prints the notice in yellow.
void report_tool_budget_spent(const std::string& warning);

}  // namespace zemble::ai
