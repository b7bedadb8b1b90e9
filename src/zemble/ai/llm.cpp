/*
 * Shared services of the LLM call layer. count_value walks any JSON value to estimate input
 * tokens, and those estimates set relay time-outs. Billing blocks feed the session counters
 * (update_usage_if_available) or the running sums of a loop (zero_usage, add_usage).
 * answer_chat_tool_call is the route of one chat-style tool call: it parses the arguments, sends
 * final_answer to validation, rejects disabled or unknown tools, and runs the rest through
 * run_model_tool_call, turning ordinary failures into text for the model.
 */
#include "zemble/ai/llm.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "zemble/ai/model_table.hpp"
#include "zemble/ai/tokenizer.hpp"
#include "zemble/checkpoints.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::ai {
namespace {

// Framing tokens per message or content record (role markers and separators).
constexpr long long kItemOverhead = 4;

// Only values are counted, never object keys. Numbers and booleans count 1 each, and null counts
// 0. For example, {"role": "user", "content": "hi"} costs the tokens of "user" plus those of "hi".
long long count_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return static_cast<long long>(count_text_tokens(v.get_ref<const std::string&>()));
    case Json::value_t::array: {
      long long n = 0;
      for (const auto& e : v) n += count_value(e);
      return n;
    }
    case Json::value_t::object: {
      long long n = 0;
      for (const auto& [key, e] : v.items()) {
        // Arguments given as a record reach the model as their JSON text.
        if ((key == "args" || key == "arguments") && e.is_object())
          n += static_cast<long long>(count_text_tokens(e.dump()));
        else
          n += count_value(e);
      }
      return n;
    }
    case Json::value_t::null:
    case Json::value_t::discarded:
      return 0;
    default:
      return 1;
  }
}

// A number member of the billing block; 0 (with a warning) when missing or not a number.
template <class T>
T usage_member(const Json& usage, const char* key) {
  auto it = usage.find(key);
  if (it != usage.end() && it->is_number() && !it->is_boolean()) return it->get<T>();
  logger::get_logger("root")->warn("Billing block without a numeric '{}'; counted as 0", key);
  return T{};
}

}  // namespace

long long count_tokens(std::string_view text, std::string_view /*model*/) {
  return static_cast<long long>(count_text_tokens(text));
}

// A non-list value is counted once, without overhead. For example, two messages of 10 text tokens
// each give 2 × (4 + 10) = 28.
long long count_input_tokens(const Json& items, std::string_view /*model*/) {
  if (!items.is_array()) return count_value(items);
  long long n = 0;
  for (const auto& item : items) n += kItemOverhead + count_value(item);
  return n;
}

double get_timeout_for_tokens(long long tokens) {
  // About one second per thousand input tokens on top of the floor: long prompts take longer to
  // read and usually produce longer answers.
  const double t = RELAY_MIN_TIMEOUT_SECONDS + static_cast<double>(std::max(0LL, tokens)) / 1000.0;
  return std::min(t, RELAY_MAX_TIMEOUT_SECONDS);
}

bool update_usage_if_available(const Json& usage) {
  if (!usage.is_object() || usage.empty()) return false;
  UsageState& counters = get_state().usage;
  // Each member is added on its own, so a block missing "cost" still adds its token counts.
  counters.input_tokens += usage_member<long long>(usage, "input_tokens");
  counters.output_tokens += usage_member<long long>(usage, "output_tokens");
  counters.session_cost += usage_member<double>(usage, "cost");
  return true;
}

namespace {

// Drops NUL and the other C0 controls but tab, line feed and carriage return, and DEL: vendors
// refuse or mangle them, and no prompt means them.
std::string strip_controls(std::string_view text) {
  // Invalid UTF-8 is repaired first. The filter then drops single bytes below 0x20 or equal to
  // 0x7f; bytes of multi-byte characters are all 0x80 or above, so they pass and the text stays
  // valid UTF-8.
  std::string valid = py::to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7f) continue;
    out += c;
  }
  return out;
}

}  // namespace

// The model id is ignored; every model gets the same clean-up.
std::string sanitise_text_for_openai(std::string_view text, std::optional<std::string_view>) {
  return strip_controls(text);
}

std::string sanitise_text_for_gemini(std::string_view text) { return strip_controls(text); }

std::vector<LlmModel> get_llm_roster(LlmPurpose purpose, ThinkingLevel thinking,
                                     std::optional<LlmFamily> llm_family) {
  std::vector<LlmModel> list = model_list_for(purpose, thinking);
  if (llm_family)
    std::stable_partition(list.begin(), list.end(),
                          [&](LlmModel m) { return m.family() == *llm_family; });
  return list;
}

LlmModel get_boost_model(LlmModel model) { return boost_model_for(model).value_or(model); }

bool thinking_boost_requested() {
  // The lock is held for the whole read of the issue record.
  auto lock = lock_checkpoint_state();
  const Json& issue = get_workflow_state().issue;
  if (!issue.is_object()) return false;
  auto it = issue.find("thinking_boost");
  return it != issue.end() && py::truthy(*it);
}

Awaitable<ToolCallOutcome> run_model_tool_call(ToolCallSession& session, const tools::Tool& tool,
                                               Json args) {
  // No co_await inside an initialiser list or a handler: GCC mishandles both in coroutines.
  ToolCallOutcome outcome;
  std::exception_ptr failure;
  try {
    outcome.text = co_await tool_runner(session, tool, std::move(args));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return outcome;
  // Cancellation is rethrown before the outcome is marked failed. The second rethrow only sorts
  // the captured failure by type.
  if (is_cancelled(failure)) std::rethrow_exception(failure);
  outcome.ok = false;
  try {
    std::rethrow_exception(failure);
  } catch (const ZembleAbortChat&) {
    throw;
  } catch (const ZembleToolCallRepeatError&) {
    throw;
  } catch (const std::exception& e) {
    outcome.text = e.what();
  } catch (...) {
    outcome.text = "unknown error";
  }
  co_return outcome;
}

Awaitable<ChatToolCallResult> answer_chat_tool_call(const std::string& tool_name,
                                                    const Json& arguments,
                                                    const std::vector<std::string>& enabled_tools,
                                                    const support::RecordType* response_format,
                                                    std::optional<LlmFamily> family,
                                                    LlmAttempt& attempt) {
  auto log = logger::get_logger("root");
  ChatToolCallResult result;
  Json args = arguments;
  // Arguments that are not a string are used as they are. A parse error comes back as the call's
  // answer, so the model sees it and can try again.
  if (arguments.is_string()) {
    try {
      args = Json::parse(arguments.get<std::string>());
    } catch (const Json::parse_error& e) {
      log->error("Error decoding JSON arguments for {}: {}", tool_name, e.what());
      result.output = fmt::format("ERROR decoding arguments for {}: {}", tool_name, e.what());
      co_return result;
    }
  }
  // final_answer is validated only when a reply format exists. Without one it falls through to the
  // enabled-tools check like any other name.
  if (tool_name == "final_answer" && response_format) {
    FinalAnswerCheck check =
        validate_final_answer(args, *response_format, attempt.final_answer, family);
    if (check.success)
      result.final_answer = std::move(check.answer);
    else
      result.output = std::move(check.text);
    co_return result;
  }
  // The enabled check comes before the registry lookup, so a disabled tool gets the disabled text
  // even when it is registered.
  if (std::find(enabled_tools.begin(), enabled_tools.end(), tool_name) == enabled_tools.end()) {
    const std::string names = quoted_tool_names(enabled_tools);
    log->warn("LLM attempted to call disabled tool: '{}'. Enabled tools: {}", tool_name, names);
    result.output =
        fmt::format("ERROR: Tool '{}' is disabled. Available tools: {}", tool_name, names);
    co_return result;
  }
  const tools::Tool* tool = tools::find_tool(tool_name);
  if (!tool) {
    log->error("No tool registered for '{}'", tool_name);
    result.output = "ERROR - no tool for " + tool_name;
    co_return result;
  }
  ToolCallOutcome outcome = co_await run_model_tool_call(attempt.tools, *tool, std::move(args));
  if (!outcome.ok) {
    log->error("Error invoking tool '{}': {}", tool_name, outcome.text);
    outcome.text = fmt::format("ERROR executing {}: {}", tool_name, outcome.text);
  }
  result.output = std::move(outcome.text);
  co_return result;
}

std::string quoted_tool_names(const std::vector<std::string>& names) {
  std::string out = "[";
  // For example, {"a", "b"} gives ['a', 'b'].
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", '" : "'") + names[i] + "'";
  return out + "]";
}

Json zero_usage(bool integer_cost) {
  Json sums = {{"input_tokens", 0}, {"output_tokens", 0}};
  if (integer_cost)
    sums["cost"] = 0;
  else
    sums["cost"] = 0.0;
  return sums;
}

void add_usage(Json& sums, const Json& usage) {
  const Json block = usage.is_object() ? usage : Json::object();
  if (!usage.is_object())
    logger::get_logger("root")->warn("Relay answer without a billing block; counted as 0");
  sums["input_tokens"] =
      sums["input_tokens"].get<long long>() + usage_member<long long>(block, "input_tokens");
  sums["output_tokens"] =
      sums["output_tokens"].get<long long>() + usage_member<long long>(block, "output_tokens");
  auto it = block.find("cost");
  // Cost stays an integer only while both the sum and the block's cost are integers. For example,
  // 0 + 5 gives 5, and then 5 + 0.25 gives 5.25, after which the sum is a float.
  if (sums["cost"].is_number_integer() && it != block.end() && it->is_number_integer())
    sums["cost"] = sums["cost"].get<long long>() + it->get<long long>();
  else
    sums["cost"] = sums["cost"].get<double>() + usage_member<double>(block, "cost");
}

void report_tool_budget_spent(const std::string& warning) {
  // The warning goes to the log, and a shorter notice goes to the console.
  logger::get_logger("root")->warn("{}", warning);
  utils::cout("\nMaximum number of tool calls reached.", "yellow");
}

}  // namespace zemble::ai
