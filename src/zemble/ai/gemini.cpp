/*
 * Sends a request to Gemini through gemini_relay, either as a single text call or as a tool loop.
 * Both forms turn the neutral history into Gemini contents plus one system instruction, and both
 * build the generation config from the model's settings. The loop declares final_answer and the
 * enabled tools, runs each turn's function calls through invoke_tool_calls and appends the model's
 * parts and the tool replies to the history. It stops on a valid final answer, on plain text when
 * no reply format is set, after too many turns without calls, or when the request budget is spent.
 */
#include "zemble/ai/gemini.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "zemble/ai/chat_log.hpp"
#include "zemble/ai/create_final_answer_schema.hpp"
#include "zemble/ai/gemini_relay.hpp"
#include "zemble/ai/tools/tool_specs.hpp"
#include "zemble/ai/tools/tools.hpp"
#include "zemble/ai/validate_final_answer.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"

namespace zemble::ai {
namespace {

// A member that may come in snake_case or camelCase.
const Json* find_either(const Json& record, const char* snake, const char* camel) {
  if (!record.is_object()) return nullptr;
  if (auto it = record.find(snake); it != record.end()) return &*it;
  if (auto it = record.find(camel); it != record.end()) return &*it;
  return nullptr;
}

// Truthiness in the Python manner: null, false, zero and an empty string, array or object are
// false.
bool truthy_json(const Json* v) {
  if (!v || v->is_null()) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_structured() || v->is_string()) return !v->empty();
  if (v->is_number()) return v->get<double>() != 0.0;
  return true;
}

// The parts of the answer's first candidate; null when it has no candidate, content or parts.
const Json* first_parts(const Json& response) {
  const Json* candidates = find_either(response, "candidates", "candidates");
  // A truthy array has at least one element, so front() has a candidate to read.
  if (!truthy_json(candidates) || !candidates->is_array()) return nullptr;
  const Json* content = find_either(candidates->front(), "content", "content");
  if (!truthy_json(content)) return nullptr;
  const Json* parts = find_either(*content, "parts", "parts");
  if (!truthy_json(parts) || !parts->is_array()) return nullptr;
  return parts;
}

// Gives {"function_response": {"name": name, "response": {key: value}}}; callers use "output" for
// results and "error" for refusals.
Json function_response(const std::string& name, const char* key, Json value) {
  return {{"function_response", {{"name", name}, {"response", {{key, std::move(value)}}}}}};
}

// One model turn: its parts as sent, to be echoed into the history; one response per answered
// call; and the validated answer when final_answer succeeded.
struct GeminiTurn {
  Json model_parts = Json::array();
  Json tool_responses = Json::array();
  std::optional<Json> final_answer;
};

// Parts are handled in order and tool calls run one after another; a valid final_answer returns at
// once, leaving later calls unrun. An invalid final_answer, a disabled or unknown tool and a
// failing tool each add an "error" response instead of throwing, so the model sees what went wrong
// on its next turn.
Awaitable<GeminiTurn> invoke_tool_calls(const Json& response,
                                        const std::vector<std::string>& enabled_tools,
                                        const support::RecordType* response_format,
                                        LlmAttempt& attempt) {
  GeminiTurn turn;
  const Json* parts = first_parts(response);
  if (!parts) co_return turn;
  turn.model_parts = *parts;
  for (const Json& part : *parts) {
    const Json* call = find_either(part, "function_call", "functionCall");
    if (!call || !call->is_object()) continue;
    const std::string tool_name = call->value("name", "");
    Json args = Json::object();
    // Arguments that are missing or not an object become an empty object.
    if (auto it = call->find("args"); it != call->end() && it->is_object()) args = *it;

    // Without a reply format, a call named final_answer falls through to the checks below like any
    // other tool.
    if (tool_name == "final_answer" && response_format) {
      FinalAnswerCheck check =
          validate_final_answer(args, *response_format, attempt.final_answer, LlmFamily::GEMINI);
      if (check.success) {
        turn.final_answer = std::move(check.answer);
        co_return turn;
      }
      turn.tool_responses.push_back(function_response(tool_name, "error", check.text));
      continue;
    }
    if (std::find(enabled_tools.begin(), enabled_tools.end(), tool_name) == enabled_tools.end()) {
      logger::root_log()->warn("LLM attempted to call disabled tool: '{}'.", tool_name);
      turn.tool_responses.push_back(
          function_response(tool_name, "error",
                            fmt::format("Tool '{}' is disabled. Available tools: {}", tool_name,
                                        quoted_tool_names(enabled_tools))));
      continue;
    }
    const tools::Tool* tool = tools::find_tool(tool_name);
    if (!tool) {
      logger::root_log()->error("Tool '{}' not found in tool_mapping.", tool_name);
      turn.tool_responses.push_back(
          function_response(tool_name, "error", fmt::format("Tool {} not found.", tool_name)));
      continue;
    }
    ToolCallOutcome outcome = co_await run_model_tool_call(attempt.tools, *tool, std::move(args));
    if (outcome.ok) {
      turn.tool_responses.push_back(function_response(tool_name, "output", outcome.text));
    } else {
      logger::root_log()->error("Error executing tool '{}': {}", tool_name, outcome.text);
      turn.tool_responses.push_back(function_response(
          tool_name, "error", fmt::format("Error executing tool {}: {}", tool_name, outcome.text)));
    }
  }
  co_return turn;
}

Json text_content(const std::string& role, const std::string& text) {
  return {{"role", role}, {"parts", Json::array({{{"text", text}}})}};
}

}  // namespace

// System messages and then extra_instruction are joined with blank lines into one instruction, and
// assistant becomes the "model" role. For example, [system "A", user "q"] with extra "B" and
// prompt "q" gives contents [user "q"] and instruction "A\n\nB". With no system text at all, the
// instruction is nullopt.
std::pair<Json, std::optional<std::string>> _prepare_gemini_history(
    const Json& messages, const std::optional<std::string>& extra_instruction,
    const std::string& prompt) {
  const Json history = build_provider_history(messages, prompt);
  std::vector<std::string> system_texts;
  Json contents = Json::array();
  for (const Json& m : history) {
    const std::string& role = m["role"].get_ref<const std::string&>();
    const std::string& text = m["content"].get_ref<const std::string&>();
    if (role == "system")
      system_texts.push_back(text);
    else
      contents.push_back(text_content(role == "assistant" ? "model" : "user", text));
  }
  if (extra_instruction && !extra_instruction->empty()) system_texts.push_back(*extra_instruction);
  std::string joined;
  for (std::size_t i = 0; i < system_texts.size(); ++i)
    joined += (i ? "\n\n" : "") + system_texts[i];
  std::optional<std::string> instruction;
  if (!joined.empty()) instruction = std::move(joined);
  return {std::move(contents), std::move(instruction)};
}

// Drops "type" and "strict" from each declaration and "additionalProperties" only at the top of
// its parameters, so closed objects nested deeper keep theirs. Entries that are not objects are
// copied as they are.
Json sanitize_function_schemas(const Json& schemas) {
  Json out = Json::array();
  for (const Json& schema : schemas) {
    Json decl = schema;
    if (decl.is_object()) {
      decl.erase("type");
      decl.erase("strict");
      if (auto it = decl.find("parameters"); it != decl.end() && it->is_object())
        it->erase("additionalProperties");
    }
    out.push_back(std::move(decl));
  }
  return out;
}

Json _gen_model_config(LlmModel model) {
  Json config = Json::object();
  // A thinking level takes precedence over a thinking budget when the model has both.
  if (auto level = model.gemini_thinking_level())
    config["thinking_config"] = {{"thinking_level", std::string(to_string(*level))}};
  else if (auto budget = model.gemini_thinking_budget())
    config["thinking_config"] = {{"thinking_budget", to_int(*budget)}};
  if (auto tier = model.gemini_service_tier())
    config["service_tier"] = std::string(to_string(*tier));
  // A temperature of zero is left out, the same as none.
  if (auto t = model.temperature(); t && *t != 0.0) config["temperature"] = *t;
  return config;
}

std::string _apply_thinking_boost(LlmModel model) {
  // Only the tool loop applies the boost, per request; the text-only call sends model.id()
  // directly.
  return thinking_boost_requested() ? get_boost_model(model).id() : model.id();
}

Json extend_message_history(const Json& history, const std::string& role, const Json& parts) {
  Json out = history.is_array() ? history : Json::array();
  out.push_back({{"role", role}, {"parts", parts}});
  return out;
}

Json gemini_response_text(const Json& response) {
  const Json* parts = first_parts(response);
  if (!parts) return nullptr;
  std::optional<std::string> text;
  for (const Json& part : *parts) {
    // Text parts are joined in order, skipping thought parts: [{"text": "a", "thought": true},
    // {"text": "b"}, {"text": "c"}] gives "bc". Null means there was no text part at all, not
    // empty text.
    if (!part.is_object() || part.value("thought", false) == true) continue;
    auto it = part.find("text");
    if (it == part.end() || !it->is_string()) continue;
    text = text.value_or("") + it->get<std::string>();
  }
  return text ? Json(*text) : Json(nullptr);
}

Awaitable<LlmResult> _call_gemini_text_out(LlmModel model, std::string prompt,
                                           const LlmParams& params,
                                           std::optional<double> proxy_timeout) {
  Json config = _gen_model_config(model);
  // Search and URL grounding are offered only on this text-only path; the tool loop sends function
  // declarations instead.
  Json grounding = Json::array();
  if (params.google_search) grounding.push_back({{"google_search", Json::object()}});
  if (params.google_url_context) grounding.push_back({{"url_context", Json::object()}});
  if (!grounding.empty()) config["tools"] = std::move(grounding);
  auto [contents, instruction] =
      _prepare_gemini_history(params.messages, params.system_prompt, prompt);
  if (instruction) config["system_instruction"] = *instruction;
  Json request = {
      {"model", model.id()}, {"contents", std::move(contents)}, {"config", std::move(config)}};
  GeminiRelayResult reply = co_await gemini_relay(std::move(request), proxy_timeout);
  LlmResult result;
  result.outputs.push_back(gemini_response_text(reply.response));
  result.usage = std::move(reply.usage);
  co_return result;
}

Awaitable<LlmResult> _call_gemini_tools(LlmModel model, std::string prompt, const LlmParams& params,
                                        std::optional<double> proxy_timeout, LlmAttempt& attempt,
                                        int max_tool_calls) {
  Json config = _gen_model_config(model);
  const std::vector<std::string> tool_names = params.tools.value_or(std::vector<std::string>{});
  const support::RecordType* response_format = params.response_format;

  Json declarations = Json::array();
  if (response_format)
    declarations.push_back(create_final_answer_schema(*response_format, LlmFamily::GEMINI));
  for (const Json& schema : tools::TOOL_SCHEMAS()) {
    const std::string name = schema.value("name", "");
    if (std::find(tool_names.begin(), tool_names.end(), name) != tool_names.end())
      declarations.push_back(schema);
  }
  declarations = sanitize_function_schemas(declarations);
  if (!declarations.empty())
    config["tools"] = Json::array({{{"function_declarations", std::move(declarations)}}});
  auto [contents, instruction] =
      _prepare_gemini_history(params.messages, params.system_prompt, prompt);
  if (instruction) config["system_instruction"] = *instruction;
  config["automatic_function_calling"] = {{"disable", true}};

  attempt.tools.offered_tools = tool_names;
  Json sums = zero_usage(false);
  LlmResult result;
  Json history = std::move(contents);
  int bad_response_count = 0;

  // Each iteration is one relay request, so max_tool_calls bounds the requests, not the tool calls
  // inside them.
  for (int i = 0; i < max_tool_calls; ++i) {
    logger::root_log()->debug("Gemini tool call iteration: {}", i + 1);
    GeminiRelayResult reply;
    std::exception_ptr failure;
    try {
      Json request = {
          {"model", _apply_thinking_boost(model)}, {"contents", history}, {"config", config}};
      reply = co_await gemini_relay(std::move(request), proxy_timeout);
    } catch (...) {
      failure = std::current_exception();
    }
    // Cancellation passes unchanged. Any other failure is wrapped with the original nested inside,
    // which keeps an HTTP 402 reachable for _exception_is_402.
    if (failure) {
      if (is_cancelled(failure)) std::rethrow_exception(failure);
      const std::string message = "Gemini API call failed during tool loop: " + describe(failure);
      logger::root_log()->error("{}", message);
      try {
        std::rethrow_exception(failure);
      } catch (...) {
        std::throw_with_nested(std::runtime_error(message));
      }
    }
    // Usage is added before the turn is read, so every return below carries the sum of all turns
    // so far.
    add_usage(sums, reply.usage);

    GeminiTurn turn =
        co_await invoke_tool_calls(reply.response, tool_names, response_format, attempt);
    if (turn.final_answer) {
      result.outputs = Json::array({std::move(*turn.final_answer)});
      result.usage = std::move(sums);
      co_return result;
    }
    // A model turn without parts is refused by the vendor, so an empty answer adds no turn.
    if (!turn.model_parts.empty())
      history = extend_message_history(history, "model", turn.model_parts);
    // Any turn with tool responses, including an error for an invalid final_answer, resets the
    // count, so only consecutive turns without calls add up.
    if (!turn.tool_responses.empty()) {
      bad_response_count = 0;
      history = extend_message_history(history, "tool", turn.tool_responses);
      continue;
    }
    // With no reply format, a turn without function calls is the answer itself.
    if (!response_format) {
      result.outputs = Json::array({gemini_response_text(reply.response)});
      result.usage = std::move(sums);
      co_return result;
    }
    if (++bad_response_count >= GEMINI_MAX_INVALID_RESPONSES) {
      const std::string message =
          fmt::format("LLM made {} consecutive invalid responses", GEMINI_MAX_INVALID_RESPONSES);
      logger::root_log()->warn("{}", message);
      throw ZembleInvalidResponseError(message);
    }
    // Below the limit, the reminder is sent as a user turn and the loop tries again.
    history =
        extend_message_history(history, "user", Json::array({{{"text", FINAL_ANSWER_REMINDER}}}));
    logger::root_log()->info("LLM did not call any tool; prompting to call final_answer.");
  }
  // Reaching here leaves outputs empty, which ask_llm's format check lets through and first_answer
  // reports as no answer.
  report_tool_budget_spent(fmt::format(
      "Reached maximum tool calls ({}) without final answer for Gemini.", max_tool_calls));
  result.usage = std::move(sums);
  co_return result;
}

Awaitable<LlmResult> call_gemini_llm(LlmModel model, std::string prompt, const LlmParams& params,
                                     std::optional<double> proxy_timeout, LlmAttempt& attempt) {
  std::exception_ptr failure;
  try {
    // The tool loop is used whenever tools are listed or a reply format is set, and the text-only
    // call otherwise.
    const bool has_tools = params.tools && !params.tools->empty();
    if (has_tools || params.response_format)
      co_return co_await _call_gemini_tools(model, std::move(prompt), params, proxy_timeout,
                                            attempt);
    co_return co_await _call_gemini_text_out(model, std::move(prompt), params, proxy_timeout);
  } catch (...) {
    failure = std::current_exception();
  }
  if (is_cancelled(failure)) std::rethrow_exception(failure);
  // ZembleError subtypes, such as ZembleInvalidResponseError, pass unchanged; any other error is
  // logged and wrapped with the original nested, as in the tool loop.
  try {
    std::rethrow_exception(failure);
  } catch (const ZembleError&) {
    throw;
  } catch (...) {
    const std::string message = "Problem using Gemini: " + describe(failure);
    logger::root_log()->error("{}", message);
    std::throw_with_nested(std::runtime_error(message));
  }
}

}  // namespace zemble::ai
