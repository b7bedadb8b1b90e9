/*
 * Turns the model's developer-time estimate into a double and, when it is large, flags the current
 * issue for a thinking boost. log_dev_time logs the raw value and parses it with _parse_dev_time,
 * where texts go through a float()-style normaliser built on utf8proc's digit category. Only on a
 * successful parse does it ask _should_enable_boost, which reads the issue's thinking level under
 * the checkpoint lock; the flag is then written under that lock again.
 */
#include "zemble/ai/tools/log_dev_time.hpp"

#include <utf8proc.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "zemble/checkpoints.hpp"
#include "zemble/enums.hpp"
#include "zemble/env.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/ai/tools/tool_support.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::ai::tools {

namespace {

using Json = nlohmann::ordered_json;

// True for any Unicode decimal digit (category Nd) in any script, not only '0'..'9'.
bool is_decimal_digit(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

// Decimal digits come in runs of ten starting at zero, so a digit's value is its place in its run.
int digit_value(char32_t c) {
  // Counts the digits just before c, up to 64. For '7', the seven digits '6' down to '0' precede
  // it and '/' does not, giving 7. In a run longer than ten, % 10 gives the place within each ten.
  int before = 0;
  while (before < 64 && c > static_cast<char32_t>(before) && is_decimal_digit(c - static_cast<char32_t>(before) - 1)) ++before;
  return before % 10;
}

// Invalid UTF-8 yields the single character U+FFFF, which is no digit, sign or letter, so the
// normaliser rejects it.
std::u32string decode(const std::string& s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                    static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) return U"\uFFFF";  // not text: never a number
    out += static_cast<char32_t>(cp);
    i += static_cast<std::size_t>(n);
  }
  return out;
}

// Python's float() on text: "" when it is not a number, else an ASCII form strtod reads.
std::string normalise_float_text(const std::string& raw) {
  const std::u32string t = decode(py::strip(raw));
  std::string out;
  std::size_t i = 0;
  // The sign is kept and the rest is tested, lowercased, as a word: "  -Infinity " gives
  // "-infinity". The word stops at the first non-ASCII character, so a longer text fails the
  // length check.
  if (i < t.size() && (t[i] == U'+' || t[i] == U'-')) out += static_cast<char>(t[i++]);
  std::string word;
  for (std::size_t k = i; k < t.size() && t[k] < 0x80; ++k) word += static_cast<char>(std::tolower(static_cast<int>(t[k])));
  if (i + word.size() == t.size() && (word == "nan" || word == "inf" || word == "infinity")) return out + word;

  // digits ( "_" digits )* runs; returns false on a misplaced underscore
  auto digits = [&](std::size_t& k, std::string& into) {
    const std::size_t start = k;
    while (k < t.size()) {
      if (is_decimal_digit(t[k])) {
        into += static_cast<char>('0' + digit_value(t[k]));
        ++k;
      } else if (t[k] == U'_' && k > start && k + 1 < t.size() && is_decimal_digit(t[k + 1]) && is_decimal_digit(t[k - 1])) {
        // An underscore is skipped only with a digit on each side: "1_000" gives "1000", while
        // "1__0" and "1_" stop at the underscore and fail the final end check.
        ++k;
      } else {
        break;
      }
    }
    return k > start;
  };
  std::string mantissa;
  const bool int_part = digits(i, mantissa);
  bool frac_part = false;
  if (i < t.size() && t[i] == U'.') {
    mantissa += '.';
    ++i;
    frac_part = digits(i, mantissa);
  }
  // Either side of the point may be empty but not both, so "5." and ".5" pass and "." fails. An
  // exponent needs digits of its own.
  if (!int_part && !frac_part) return "";
  out += mantissa;
  if (i < t.size() && (t[i] == U'e' || t[i] == U'E')) {
    out += 'e';
    ++i;
    if (i < t.size() && (t[i] == U'+' || t[i] == U'-')) out += static_cast<char>(t[i++]);
    if (!digits(i, out)) return "";
  }
  return i == t.size() ? out : "";
}

}  // namespace

// Booleans are tested apart from numbers because nlohmann does not count them as numbers. NaN
// ignores its sign; strtod reads the ASCII text the normaliser built.
std::optional<double> _parse_dev_time(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (!value.is_string()) return std::nullopt;
  const std::string text = normalise_float_text(value.get<std::string>());
  if (text.empty()) return std::nullopt;
  const std::string body = text[0] == '+' || text[0] == '-' ? text.substr(1) : text;
  const double sign = text[0] == '-' ? -1.0 : 1.0;
  if (body == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (body == "inf" || body == "infinity") return sign * std::numeric_limits<double>::infinity();
  return std::strtod(text.c_str(), nullptr);  // out of range gives +-HUGE_VAL, as float() does
}

bool _should_enable_boost(double estimate) {
  // Written as "not above" so that NaN, which compares false, never boosts.
  if (!(estimate > env::DEV_TIME_THINKING_TRANSITION)) return false;
  auto lock = lock_checkpoint_state();  // the issue record is shared with the loop thread
  const Json& issue = get_workflow_state().issue;
  // A missing or null level means the default, so the boost is allowed. A text level must match
  // either spelling of DEFAULT, an integer must match its enum value, and any other type blocks
  // the boost.
  if (!issue.is_object() || !issue.contains("thinking")) return true;
  const Json& level = issue["thinking"];
  if (level.is_null()) return true;
  if (level.is_string()) {
    const std::string s = level.get<std::string>();
    return s == to_string(ThinkingLevel::DEFAULT) || s == name_of(ThinkingLevel::DEFAULT);
  }
  if (level.is_number_integer()) return level.get<int>() == static_cast<int>(ThinkingLevel::DEFAULT);
  return false;
}

std::string log_dev_time(const Json& dev_time) {
  logger::get_logger("root")->info("[TOOL] log_dev_time({})", plain_text(dev_time));
  const auto estimate = _parse_dev_time(dev_time);
  if (!estimate) return USAGE_ERROR;
  if (_should_enable_boost(*estimate)) {
    // The write takes the checkpoint lock anew, since the check above released it on return.
    auto lock = lock_checkpoint_state();
    get_workflow_state().issue["thinking_boost"] = true;
  }
  return "Received updated developer time estimate";
}

}  // namespace zemble::ai::tools
