#include "zemble/money.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "zemble/support/pytext.hpp"

namespace zemble::money {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads digits with single underscores between two digits from `s` at `i`; appends the digits to
// `out`. False when no digit is there or an underscore is misplaced.
bool read_digits(std::string_view s, std::size_t& i, std::string& out) {
  if (i >= s.size() || !is_digit(s[i])) return false;
  while (i < s.size()) {
    if (is_digit(s[i])) {
      out += s[i++];
    } else if (s[i] == '_' && i + 1 < s.size() && is_digit(s[i + 1])) {
      ++i;
    } else {
      break;
    }
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<double> parse_float(std::string_view text) {
  const std::string trimmed = py::strip(text);
  std::string_view s = trimmed;
  std::string clean;  // the number without underscores, for strtod
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];

  const std::string word = lower(s.substr(i));
  if (word == "inf" || word == "infinity") return clean == "-" ? -INFINITY : INFINITY;
  if (word == "nan") return clean == "-" ? -NAN : NAN;

  const bool whole = read_digits(s, i, clean);
  bool fraction = false;
  if (i < s.size() && s[i] == '.') {
    clean += s[i++];
    fraction = read_digits(s, i, clean);
  }
  if (!whole && !fraction) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    clean += s[i++];
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) clean += s[i++];
    if (!read_digits(s, i, clean)) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // The grammar is checked above, so strtod reads all of `clean` (the numeric locale is "C").
  return std::strtod(clean.c_str(), nullptr);
}

std::optional<double> parse_amount(std::string_view text) {
  const std::optional<double> value = parse_float(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

std::string format_grouped(double value) {
  std::string fixed = fmt::format("{:.2f}", value);
  if (!std::isfinite(value)) return fixed;
  const std::size_t start = fixed[0] == '-' ? 1 : 0;
  const std::size_t point = fixed.find('.');
  for (std::size_t pos = point; pos > start + 3; pos -= 3) fixed.insert(pos - 3, 1, ',');
  return fixed;
}

std::string format_money(double value) { return "$" + format_grouped(value); }

std::string format_money_plain(double value) { return fmt::format("${:.2f}", value); }

}  // namespace zemble::money
