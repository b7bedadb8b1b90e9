/*
 * Runs chat-completions requests for the non-Gemini families. call_generic_llm builds the request
 * settings from the catalogue model and the message history from the conversation and prompt. It
 * sends a single request when no tool or reply format is asked for; otherwise it hands off to
 * _call_generic_tools. Each round of that loop applies the thinking boost again and sends the
 * whole, growing history. It adds the round's billing to running sums, then either answers the
 * tool calls, returns the plain text, or appends a reminder to call final_answer.
 */
#include "zemble/ai/generic.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "zemble/ai/chat_log.hpp"
#include "zemble/ai/create_final_answer_schema.hpp"
#include "zemble/ai/generic_relay.hpp"
#include "zemble/ai/tools/tools.hpp"
#include "zemble/ai/validate_final_answer.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"

namespace zemble::ai {
namespace {

// Returns a shared empty object when the completion is not an object, or when "choices", the first
// choice or its "message" is missing or of the wrong type, so callers can use find and contains
// without checks. Only a "choices" that is present but empty or not a list throws. The returned
// reference points into `completion`, which must outlive it.
const Json& first_message(const Json& completion) {
  static const Json empty = Json::object();
  if (!completion.is_object()) return empty;
  auto choices = completion.find("choices");
  if (choices == completion.end()) return empty;
  if (!choices->is_array() || choices->empty())
    throw std::runtime_error("The model gave no answer.");
  const Json& choice = choices->front();
  if (!choice.is_object()) return empty;
  auto message = choice.find("message");
  return message == choice.end() || !message->is_object() ? empty : *message;
}

// Each request carries the full conversation so far, on top of a copy of the fixed settings.
Json call_params(const Json& request_params, const Json& messages) {
  Json call = request_params;
  call["messages"] = messages;
  return call;
}

Json tool_message(const Json& tool_call_id, std::string content) {
  return {{"role", "tool"}, {"tool_call_id", tool_call_id}, {"content", std::move(content)}};
}

// Either the messages to append to the history (the model's message, then one tool message per
// answered call) or the final answer that ends the loop.
struct ChatTurn {
  Json messages = Json::array();
  std::optional<Json> final_answer;
};

// Answers every tool call of the model's message, in order. Each answered call gets a tool message
// (also when the tool's text is empty), so the next request pairs every call id with a result.
Awaitable<ChatTurn> invoke_tool_calls(const Json& completion,
                                      const std::vector<std::string>& enabled_tools,
                                      const support::RecordType* response_format,
                                      LlmAttempt& attempt) {
  ChatTurn turn;
  const Json message = first_message(completion);
  // The model's own message goes first, so each tool message follows the message whose call it
  // answers.
  if (!message.empty()) turn.messages.push_back(_clean_message(message));
  const Json calls = message.contains("tool_calls") && message["tool_calls"].is_array()
                         ? message["tool_calls"]
                         : Json::array();
  for (const Json& call : calls) {
    const Json function =
        call.is_object() && call.contains("function") && call["function"].is_object()
            ? call["function"]
            : Json::object();
    const std::string tool_name = function.contains("name") && function["name"].is_string()
                                      ? function["name"].get<std::string>()
                                      : std::string();
    // A call without an "id" is answered with a null tool_call_id.
    const Json tool_call_id = call.is_object() && call.contains("id") ? call["id"] : Json(nullptr);

    // Missing arguments become the text "{}", which answer_chat_tool_call parses like any other
    // argument string.
    const Json arguments = function.contains("arguments") ? function["arguments"] : Json("{}");
    ChatToolCallResult answer = co_await answer_chat_tool_call(
        tool_name, arguments, enabled_tools, response_format, std::nullopt, attempt);
    // A valid final answer returns at once; any calls after it in the same message are not run.
    if (answer.final_answer) {
      turn.final_answer = std::move(answer.final_answer);
      co_return turn;
    }
    turn.messages.push_back(tool_message(tool_call_id, std::move(answer.output)));
  }
  co_return turn;
}

}  // namespace

// A non-object `params` is replaced by {}. The OpenAI effort wins over the Gemini thinking level,
// and the OpenAI tier over the Gemini tier. With allow_fallbacks false, a pinned OpenRouter model
// stays on the one named provider.
Json _set_model_params(LlmModel model, Json params) {
  if (!params.is_object()) params = Json::object();
  params["model"] = model.id();
  if (auto t = model.temperature()) params["temperature"] = *t;
  if (auto effort = model.openai_reasoning_effort())
    params["reasoning_effort"] = std::string(to_string(*effort));
  else if (auto level = model.gemini_thinking_level())
    params["reasoning_effort"] = std::string(to_string(*level));
  if (auto tier = model.openai_service_tier())
    params["service_tier"] = std::string(to_string(*tier));
  else if (auto gtier = model.gemini_service_tier())
    params["service_tier"] = std::string(to_string(*gtier));
  const auto& provider = model.openrouter_provider();
  if (model.family() == LlmFamily::OPENROUTER && provider && !provider->empty())
    params["extra_body"] = {
        {"provider", {{"order", Json::array({*provider})}, {"allow_fallbacks", false}}}};
  return params;
}

// This is checked before every request of the loop, so a boost asked for in the middle of a loop
// takes effect on the next request.
std::pair<LlmModel, Json> _apply_thinking_boost(LlmModel model, Json params) {
  if (!thinking_boost_requested()) return {model, std::move(params)};
  const LlmModel boost = get_boost_model(model);
  // Made from the boost model alone: the original model's temperature, effort, tier or provider
  // pin may not suit (or even exist for) the boost model.
  Json fresh = _set_model_params(boost);
  // "messages" is not among the settings; call_params adds it for each request, so only the tool
  // offer needs carrying over.
  for (const char* key : {"tools", "tool_choice"})
    if (params.contains(key)) fresh[key] = params[key];
  return {boost, std::move(fresh)};
}

Json _output_text(const Json& completion) {
  const Json& message = first_message(completion);
  auto it = message.find("content");
  return it == message.end() ? Json("") : *it;
}

// For example, {"role": "assistant", "content": null, "tool_calls": [...]} comes back without
// "content".
Json _clean_message(const Json& message) {
  Json out = Json::object();
  for (const auto& [key, value] : message.items())
    if (!value.is_null()) out[key] = value;
  return out;
}

Awaitable<LlmResult> _call_generic_tools(LlmModel model, const LlmParams& params,
                                         Json request_params, Json messages,
                                         std::optional<double> proxy_timeout, LlmAttempt& attempt,
                                         int max_tool_calls) {
  // A final_answer schema for the reply format, when there is one, is offered first. It is
  // followed by the generic schemas whose function name is enabled, in the schema table's order.
  // An enabled name with no schema is not offered but is still recorded in offered_tools.
  const std::vector<std::string> enabled_tools = params.tools.value_or(std::vector<std::string>{});
  const support::RecordType* response_format = params.response_format;
  Json valid_tools = Json::array();
  if (response_format) valid_tools.push_back(create_final_answer_schema(*response_format));
  for (const Json& record : tools::GENERIC_TOOL_SCHEMAS()) {
    const std::string name = record.value("function", Json::object()).value("name", "");
    if (std::find(enabled_tools.begin(), enabled_tools.end(), name) != enabled_tools.end())
      valid_tools.push_back(record);
  }
  // When nothing is offered, the request carries neither "tools" nor "tool_choice".
  if (!valid_tools.empty()) {
    request_params["tools"] = std::move(valid_tools);
    request_params["tool_choice"] = "auto";
  }
  attempt.tools.offered_tools = enabled_tools;

  // Cost starts as an integer, so integer billing blocks keep an integer sum (see add_usage).
  Json sums = zero_usage(true);
  LlmResult result;
  int bad_response_count = 0;
  // `i` counts relay requests; all calls of one answer are handled in one round.
  for (int i = 0; i < max_tool_calls; ++i) {
    std::tie(model, request_params) = _apply_thinking_boost(model, std::move(request_params));
    const Json completion = co_await generic_relay(
        model.family(), call_params(request_params, messages), proxy_timeout);
    // Every request's billing is added, whether or not it ends the loop.
    add_usage(sums, completion.is_object() && completion.contains("zemble_billing")
                        ? completion["zemble_billing"]
                        : Json(nullptr));
    const Json& message = first_message(completion);
    const bool has_calls = message.contains("tool_calls") && message["tool_calls"].is_array() &&
                           !message["tool_calls"].empty();
    if (has_calls) {
      // Any message with calls resets the run of invalid answers.
      bad_response_count = 0;
      ChatTurn turn =
          co_await invoke_tool_calls(completion, enabled_tools, response_format, attempt);
      if (turn.final_answer) {
        result.outputs = Json::array({std::move(*turn.final_answer)});
        result.usage = std::move(sums);
        co_return result;
      }
      for (Json& m : turn.messages) messages.push_back(std::move(m));
      continue;
    }
    // Without a reply format, a message with no calls is the answer itself.
    if (!response_format) {
      result.outputs = Json::array({_output_text(completion)});
      result.usage = std::move(sums);
      co_return result;
    }
    // With a reply format, the first two call-less replies in a row get the reminder, and the
    // third throws.
    if (++bad_response_count >= GENERIC_MAX_INVALID_RESPONSES) {
      const std::string text =
          fmt::format("LLM made {} consecutive invalid responses", GENERIC_MAX_INVALID_RESPONSES);
      logger::root_log()->warn("{}", text);
      throw ZembleInvalidResponseError(text);
    }
    // Both the model's message and the reminder join the history, so the next request sees them in
    // order.
    messages.push_back(_clean_message(message));
    messages.push_back({{"role", "user"}, {"content", FINAL_ANSWER_REMINDER}});
    logger::root_log()->info("LLM did not call any tool; prompting to call final_answer.");
  }
  // The budget is spent: outputs stay empty and only the summed usage is returned.
  report_tool_budget_spent(
      fmt::format("Reached maximum tool calls ({}) without final answer.", max_tool_calls));
  result.usage = std::move(sums);
  co_return result;
}

Awaitable<LlmResult> call_generic_llm(LlmModel model, std::string prompt, const LlmParams& params,
                                      std::optional<double> proxy_timeout, LlmAttempt& attempt) {
  Json request_params = _set_model_params(model);
  Json messages = build_provider_history(params.messages, prompt);
  // A tool list that is absent or empty counts as no tools.
  const bool has_tools = params.tools && !params.tools->empty();
  if (!params.response_format && !has_tools) {
    const Json completion = co_await generic_relay(
        model.family(), call_params(request_params, messages), proxy_timeout);
    LlmResult result;
    result.outputs.push_back(_output_text(completion));
    // On this single-request path, usage stays null when the answer has no billing block.
    if (completion.is_object() && completion.contains("zemble_billing")) {
      result.usage = completion["zemble_billing"];
    } else {
      // The answer is paid for; losing it over a missing block would pay for it again.
      logger::root_log()->warn("Relay answer without a billing block");
    }
    co_return result;
  }
  co_return co_await _call_generic_tools(model, params, std::move(request_params),
                                         std::move(messages), proxy_timeout, attempt);
}

}  // namespace zemble::ai
