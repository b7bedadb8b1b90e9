/*
 * Sends one Gemini request through the relay. gemini_relay refuses to build anything when no user
 * is signed in. It deep-copies the params through params_to_dict and picks the time-out from the
 * estimated tokens of the contents and the system instruction. It then splits the reply into the
 * answer and its billing block and accounts the billing before returning both.
 */
#include "zemble/ai/gemini_relay.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "zemble/ai/llm.hpp"
#include "zemble/ai/relay_call.hpp"
#include "zemble/logger.hpp"

namespace zemble::ai {
namespace {

const relay::RelayNames kNames{"Gemini", "Gemini", FirebaseFunction::GEMINI_RELAY};

// Logs before throwing, so a conversion failure shows in the log even when a caller catches it.
[[noreturn]] void conversion_error(const std::string& message) {
  logger::get_logger("root")->error("{}", message);
  throw std::invalid_argument(message);
}

// Walks the whole tree so that a binary or discarded value at any depth is rejected. Every other
// scalar comes back as it is.
Json _recursive_convert(const Json& obj) {
  if (obj.is_object()) {
    Json out = Json::object();
    for (const auto& [key, value] : obj.items()) out[key] = _recursive_convert(value);
    return out;
  }
  if (obj.is_array()) {
    Json out = Json::array();
    for (const auto& e : obj) out.push_back(_recursive_convert(e));
    return out;
  }
  if (obj.is_binary() || obj.is_discarded())
    conversion_error(std::string("Unsupported type found during conversion: ") + obj.type_name());
  return obj;
}

}  // namespace

Json params_to_dict(const Json& params) {
  if (!params.is_object())
    conversion_error(std::string("Input must be a dictionary, but got ") + params.type_name());
  return _recursive_convert(params);
}

Awaitable<GeminiRelayResult> gemini_relay(Json params, std::optional<double> proxy_timeout) {
  relay::require_signed_in(kNames);
  Json payload = params_to_dict(params);

  const std::optional<std::string> model = relay::request_model(payload);
  const std::string count_model = model.value_or(DEFAULT_COUNT_MODEL);
  long long tokens = count_input_tokens(payload.value("contents", Json::array()), count_model);
  if (auto config = payload.find("config"); config != payload.end() && config->is_object()) {
    auto system = config->find("system_instruction");
    // In this JSON library empty() is false for every string, so an empty string needs its own
    // test. Null, {}, [] and "" all add no tokens.
    if (system != config->end() && !system->is_null() && !system->empty() &&
        !(system->is_string() && system->get_ref<const std::string&>().empty()))
      tokens += count_input_tokens(*system, count_model);
  }
  const double timeout = relay::choose_timeout(proxy_timeout, tokens);

  relay::RelayReply reply = co_await relay::call(kNames, std::move(payload), timeout);
  Json& answer = reply.payload;
  answer.erase("sdk_http_response");
  GeminiRelayResult result;
  // The billing block is moved out, so result.response holds only the Gemini answer. An empty or
  // non-object block goes to accounting as null.
  if (auto it = answer.find("zemble_billing"); it != answer.end()) {
    result.usage = std::move(*it);
    answer.erase(it);
  }
  result.response = std::move(answer);
  const Json billing = result.usage.is_object() && !result.usage.empty() ? result.usage : Json();
  relay::account(billing, model, reply.duration);
  co_return result;
}

}  // namespace zemble::ai
