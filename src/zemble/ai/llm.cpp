#include "zemble/ai/llm.hpp"

#include <algorithm>

#include "zemble/ai/tokenizer.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"

namespace zemble::ai {
namespace {

// Framing tokens per message or content record (role markers and separators).
constexpr long long kItemOverhead = 4;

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
  counters.input_tokens += usage_member<long long>(usage, "input_tokens");
  counters.output_tokens += usage_member<long long>(usage, "output_tokens");
  counters.session_cost += usage_member<double>(usage, "cost");
  return true;
}

}  // namespace zemble::ai
