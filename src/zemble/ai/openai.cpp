/*
 * Sends OpenAI Responses-API requests through the relay and turns the replies into LlmResult
 * values. call_openai_llm builds the request from the model's catalogue settings and the
 * conversation history, then either makes one relay call or hands off to _call_openai_tools. That
 * loop offers the enabled tool schemas and answers each function call through
 * answer_chat_tool_call. It appends the reply's items and the call outputs to the request's input,
 * and repeats until a final answer, a plain reply, too many invalid replies or the call budget
 * ends it.
 */
#include "zemble/ai/openai.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "zemble/ai/chat_log.hpp"
#include "zemble/ai/create_final_answer_schema.hpp"
#include "zemble/ai/openai_relay.hpp"
#include "zemble/ai/tools/tool_specs.hpp"
#include "zemble/ai/tools/tools.hpp"
#include "zemble/ai/validate_final_answer.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"

namespace zemble::ai {
namespace {

// The function returns a reference, so the empty fallback is a function-local static that outlives
// the call. Any response that is not an object, or that lacks an array "output", yields it.
const Json& output_items(const Json& response) {
  static const Json empty = Json::array();
  if (!response.is_object()) return empty;
  auto it = response.find("output");
  return it == response.end() || !it->is_array() ? empty : *it;
}

bool is_function_call(const Json& item) {
  return item.is_object() && item.value("type", "") == "function_call";
}

bool any_function_call(const Json& items) {
  for (const Json& item : items)
    if (is_function_call(item)) return true;
  return false;
}

// Only top-level keys with null values are dropped; nested nulls and non-object items pass
// unchanged.
Json without_nulls(const Json& item) {
  if (!item.is_object()) return item;
  Json out = Json::object();
  for (const auto& [key, value] : item.items())
    if (!value.is_null()) out[key] = value;
  return out;
}

Json call_output(const Json& call_id, std::string output) {
  return {{"type", "function_call_output"}, {"call_id", call_id}, {"output", std::move(output)}};
}

// The settings of `model` with the request's input and tools kept.
Json with_model(LlmModel model, const Json& request) {
  // Rebuilding from the catalogue drops any setting the old model had and the new one lacks, such
  // as a reasoning effort. Every key of `request` other than input, tools and tool_choice is also
  // dropped.
  Json fresh = _openai_model_params(model);
  for (const char* key : {"input", "tools", "tool_choice"})
    if (request.contains(key)) fresh[key] = request[key];
  return fresh;
}

struct OpenAiTurn {
  Json items = Json::array();  // the function call outputs, in call order
  std::optional<Json> final_answer;
};

// Answers the reply's function calls in their order. A missing call_id becomes null, and missing
// arguments become the text "{}". The first call that yields a final answer ends the turn: later
// calls in that reply are not run, and the outputs gathered so far go unused.
Awaitable<OpenAiTurn> invoke_tool_calls(const Json& response,
                                        const std::vector<std::string>& enabled_tools,
                                        const support::RecordType* response_format,
                                        LlmAttempt& attempt) {
  OpenAiTurn turn;
  for (const Json& call : output_items(response)) {
    if (!is_function_call(call)) continue;
    const std::string tool_name = call.value("name", "");
    const Json call_id = call.contains("call_id") ? call["call_id"] : Json(nullptr);
    const Json arguments = call.contains("arguments") ? call["arguments"] : Json("{}");
    ChatToolCallResult answer = co_await answer_chat_tool_call(
        tool_name, arguments, enabled_tools, response_format, LlmFamily::OPENAI, attempt);
    if (answer.final_answer) {
      turn.final_answer = std::move(answer.final_answer);
      co_return turn;
    }
    turn.items.push_back(call_output(call_id, std::move(answer.output)));
  }
  co_return turn;
}

Json billing_or_null(const Json& response) {
  return response.is_object() && response.contains("zemble_billing") ? response["zemble_billing"]
                                                                     : Json(nullptr);
}

}  // namespace

Json _openai_model_params(LlmModel model) {
  Json params = {{"model", model.id()}};
  if (auto t = model.temperature()) params["temperature"] = *t;
  if (auto effort = model.openai_reasoning_effort())
    params["reasoning"] = {{"effort", std::string(to_string(*effort))}};
  if (auto tier = model.openai_service_tier())
    params["service_tier"] = std::string(to_string(*tier));
  // An empty verbosity text is treated like none, so no "text" block is sent.
  if (const auto& verbosity = model.openai_verbosity(); verbosity && !verbosity->empty())
    params["text"] = {{"verbosity", *verbosity}};
  return params;
}

// Concatenates every output_text part of every message item in reply order, so parts "Hel" and
// "lo" give "Hello". `text` stays empty until a part is found, so a reply with no such parts gives
// null, while parts that are all empty strings give "".
Json openai_output_text(const Json& response) {
  std::optional<std::string> text;
  for (const Json& item : output_items(response)) {
    if (!item.is_object() || item.value("type", "") != "message") continue;
    auto content = item.find("content");
    if (content == item.end() || !content->is_array()) continue;
    for (const Json& part : *content)
      if (part.is_object() && part.value("type", "") == "output_text" && part.contains("text") &&
          part["text"].is_string())
        text = text.value_or("") + part["text"].get<std::string>();
  }
  return text ? Json(*text) : Json(nullptr);
}

Awaitable<LlmResult> _call_openai_tools(LlmModel model, const LlmParams& params, Json request,
                                        std::optional<double> proxy_timeout, LlmAttempt& attempt,
                                        int max_tool_calls) {
  const std::vector<std::string> enabled_tools = params.tools.value_or(std::vector<std::string>{});
  const support::RecordType* response_format = params.response_format;
  // The final-answer schema is offered first, when a format is asked for. The enabled schemas
  // follow in TOOL_SCHEMAS order, not in the order of params.tools.
  Json offered = Json::array();
  if (response_format)
    offered.push_back(create_final_answer_schema(*response_format, LlmFamily::OPENAI));
  for (const Json& schema : tools::TOOL_SCHEMAS()) {
    if (std::find(enabled_tools.begin(), enabled_tools.end(), schema.value("name", "")) ==
        enabled_tools.end())
      continue;
    // Json is ordered, so "type" comes first and the schema's keys follow. A schema key named
    // "type" would overwrite it in place.
    Json record = {{"type", "function"}};
    for (const auto& [key, value] : schema.items()) record[key] = value;
    offered.push_back(std::move(record));
  }
  if (!offered.empty()) {
    request["tools"] = std::move(offered);
    request["tool_choice"] = "auto";
  }
  attempt.tools.offered_tools = enabled_tools;

  Json sums = zero_usage(true);
  LlmResult result;
  int bad_response_count = 0;
  // Each pass makes one relay call, so the reminders sent after invalid replies also use up
  // max_tool_calls. The boost check runs before every call, so a boost asked for mid-loop switches
  // the model and settings for the remaining calls while keeping the input gathered so far.
  for (int i = 0; i < max_tool_calls; ++i) {
    if (thinking_boost_requested()) {
      model = get_boost_model(model);
      request = with_model(model, request);
    }
    const Json response = co_await openai_relay(request, proxy_timeout);
    add_usage(sums, billing_or_null(response));
    const Json& items = output_items(response);
    const bool has_calls = any_function_call(items);
    if (has_calls) {
      // Any reply with a function call counts as valid and restarts the run of consecutive invalid
      // replies.
      bad_response_count = 0;
      OpenAiTurn turn =
          co_await invoke_tool_calls(response, enabled_tools, response_format, attempt);
      if (turn.final_answer) {
        result.outputs = Json::array({std::move(*turn.final_answer)});
        result.usage = std::move(sums);
        co_return result;
      }
      // The answer's own items go back first (reasoning items must precede their calls).
      for (const Json& item : items) request["input"].push_back(without_nulls(item));
      for (Json& item : turn.items) request["input"].push_back(std::move(item));
      continue;
    }
    if (!response_format) {
      result.outputs = Json::array({openai_output_text(response)});
      result.usage = std::move(sums);
      co_return result;
    }
    // With OPENAI_MAX_INVALID_RESPONSES at 3, the third consecutive reply without a function call
    // throws. The first two are echoed back with FINAL_ANSWER_REMINDER.
    if (++bad_response_count >= OPENAI_MAX_INVALID_RESPONSES) {
      const std::string text =
          fmt::format("LLM made {} consecutive invalid responses", OPENAI_MAX_INVALID_RESPONSES);
      logger::root_log()->warn("{}", text);
      throw ZembleInvalidResponseError(text);
    }
    for (const Json& item : items) request["input"].push_back(without_nulls(item));
    request["input"].push_back({{"role", "user"}, {"content", FINAL_ANSWER_REMINDER}});
    logger::root_log()->info("LLM did not call any tool; prompting to call final_answer.");
  }
  // When the budget runs out, the result carries the summed usage but no outputs are set.
  report_tool_budget_spent(
      fmt::format("Reached maximum tool calls ({}) without final answer.", max_tool_calls));
  result.usage = std::move(sums);
  co_return result;
}
Awaitable<LlmResult> call_openai_llm(LlmModel model, std::string prompt, const LlmParams& params,
                                     std::optional<double> proxy_timeout, LlmAttempt& attempt) {
  Json request = _openai_model_params(model);
  request["input"] = build_provider_history(params.messages, prompt);
  const bool has_tools = params.tools && !params.tools->empty();
  // The plain path makes a single call, and its usage is that reply's billing block as given
  // rather than a sum.
  if (!params.response_format && !has_tools) {
    const Json response = co_await openai_relay(std::move(request), proxy_timeout);
    LlmResult result;
    result.outputs.push_back(openai_output_text(response));
    result.usage = billing_or_null(response);
    co_return result;
  }
  co_return co_await _call_openai_tools(model, params, std::move(request), proxy_timeout, attempt);
}

}  // namespace zemble::ai
