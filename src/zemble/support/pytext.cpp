/*
 * Reimplements Python string and json behaviour on UTF-8 byte strings: JSON dumping with Python's
 * separators and float spelling, float formatting and rounding, thousands grouping, splitlines,
 * strip and split over Python's whitespace set, code-point length, repr and truthiness. All text
 * is walked through decode_one, which yields either a code point or the maximal invalid prefix.
 * When text is written out, each invalid prefix becomes one U+FFFD, and the strip, split and
 * splitlines helpers treat invalid bytes as ordinary non-space text.
 */
#include "zemble/support/pytext.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace zemble::py {
namespace {

// One decoded UTF-8 unit: a code point, or an invalid maximal subpart (cp < 0).
struct Decoded {
  // cp is meaningful only when ok. len is the number of bytes consumed and is at least 1.
  char32_t cp;
  std::size_t len;
  bool ok;
};

// Decodes at `i`. An invalid sequence yields its maximal valid prefix (at least one byte), which is
// what a "replace" decoder turns into one U+FFFD.
Decoded decode_one(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t cp;
  // lo and hi bound the first continuation byte. E0, ED, F0 and F4 narrow that range to refuse
  // overlong forms, surrogates and code points above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5 to FF and stray continuation bytes are invalid on their own and are consumed one
    // byte at a time.
    return {0, 1, false};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    // A truncated sequence or a bad continuation byte returns k, the bytes read so far, so the
    // offending byte starts the next unit. E2 82 41 gives one invalid unit of length 2, and 41
    // then decodes as 'A'.
    if (i + k >= s.size()) return {0, k, false};
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) return {0, k, false};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

void append_utf8(std::string& out, char32_t cp) {
  char buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp),
                                      reinterpret_cast<utf8proc_uint8_t*>(buf));
  out.append(buf, static_cast<std::size_t>(n));
}

// The whitespace set used by strip and split_whitespace: controls 09 to 0D and 1C to 1F, space,
// NEL, no-break spaces, the Unicode space separators, and the line and paragraph separators.
bool is_py_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The break set used by splitlines. Tab and space are not breaks, and splitlines itself joins \r\n
// into one break.
bool is_line_break(char32_t c) {
  switch (c) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

void hex_escape(std::string& out, const char* prefix, unsigned value, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, width, value);
  out += buf;
}

void dump_string(std::string& out, std::string_view s, bool ensure_ascii) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_one(s, i);
    const char32_t c = d.ok ? d.cp : 0xFFFD;
    i += d.len;
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      hex_escape(out, "\\u", c, 4);
    } else if (c < 0x7F || !ensure_ascii) {  // DEL counts as non-ASCII text when escaping
      append_utf8(out, c);
    } else if (c < 0x10000) {
      hex_escape(out, "\\u", c, 4);
    } else {
      const char32_t v = c - 0x10000;
      hex_escape(out, "\\u", 0xD800 + (v >> 10), 4);
      hex_escape(out, "\\u", 0xDC00 + (v & 0x3FF), 4);
    }
  }
  out += '"';
}

// JSON has no spelling for non-finite numbers, so the tokens NaN, Infinity and -Infinity are
// written instead.
std::string json_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return format_float(v);
}

// An indent below 0 writes everything on one line. Otherwise each item goes on its own line,
// indented by indent*level spaces.
struct Dumper {
  int indent;
  bool ensure_ascii;
  const char* item_sep;
  const char* key_sep;
  std::string out;

  void newline(int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
  }

  void dump(const Json& v, int level) {
    switch (v.type()) {
      case Json::value_t::null:
        out += "null";
        return;
      case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return;
      case Json::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        return;
      case Json::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        return;
      case Json::value_t::number_float:
        out += json_float(v.get<double>());
        return;
      case Json::value_t::string:
        dump_string(out, v.get_ref<const std::string&>(), ensure_ascii);
        return;
      case Json::value_t::array: {
        if (v.empty()) {
          out += "[]";
          return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : v) {
          if (!first) out += item_sep;
          first = false;
          if (indent >= 0) newline(level + 1);
          dump(item, level + 1);
        }
        if (indent >= 0) newline(level);
        out += ']';
        return;
      }
      case Json::value_t::object: {
        if (v.empty()) {
          out += "{}";
          return;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
          if (!first) out += item_sep;
          first = false;
          if (indent >= 0) newline(level + 1);
          dump_string(out, it.key(), ensure_ascii);
          out += key_sep;
          dump(it.value(), level + 1);
        }
        if (indent >= 0) newline(level);
        out += '}';
        return;
      }
      default:
        throw std::invalid_argument("value is not JSON serializable");
    }
  }
};

// Decides whether repr writes a code point as-is. Other, format, surrogate, private-use and
// unassigned code points are escaped, as are line and paragraph separators and every space
// separator except ' '.
bool is_printable(char32_t c) {
  if (c == ' ') return true;
  if (c < 0x20 || c == 0x7F) return false;
  if (c < 0x7F) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
      return false;
    default:
      return true;
  }
}

// Byte offsets of the first and one-past-last non-space code point.
std::size_t first_non_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    Decoded d = decode_one(s, i);
    if (!d.ok || !is_py_space(d.cp)) break;
    i += d.len;
  }
  return i;
}

// Scans the whole string and remembers the end of the last non-space unit. Invalid bytes count as
// non-space.
std::size_t end_non_space(std::string_view s) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_one(s, i);
    i += d.len;
    if (!d.ok || !is_py_space(d.cp)) end = i;
  }
  return end;
}

}  // namespace

std::string dumps(const Json& value, int indent, bool ensure_ascii) {
  // With an indent, the item separator drops its space because a newline follows. dumps({"a":1},
  // 2) gives "{\n  \"a\": 1\n}".
  Dumper d{indent, ensure_ascii, indent >= 0 ? "," : ", ", ": ", {}};
  d.dump(value, 0);
  return std::move(d.out);
}

std::string dumps_compact(const Json& value, bool ensure_ascii) {
  Dumper d{-1, ensure_ascii, ",", ":", {}};
  d.dump(value, 0);
  return std::move(d.out);
}

std::string format_float(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  // Gets the shortest round-trip digits in scientific form. 1234.5 becomes "1.2345e+03", so digits
  // is "12345", exp10 is 3 and decpt is 4.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto epos = sci.find('e');
  std::string digits = sci.substr(0, epos);
  const int exp10 = std::atoi(sci.c_str() + epos + 1);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int decpt = exp10 + 1;  // value = 0.DIGITS * 10^decpt
  const int nd = static_cast<int>(digits.size());
  std::string out = sign;
  // Scientific form is used only for decpt <= -4 or decpt > 16. 1e16 has decpt 17 and gives
  // "1e+16", while 1e15 has decpt 16 and gives "1000000000000000.0".
  if (decpt <= -4 || decpt > 16) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out += digits.substr(1);
    }
    char e[16];
    std::snprintf(e, sizeof e, "e%c%02d", exp10 < 0 ? '-' : '+', std::abs(exp10));
    out += e;
  } else if (decpt <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-decpt), '0');
    out += digits;
  } else if (decpt < nd) {
    out += digits.substr(0, static_cast<std::size_t>(decpt));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(decpt));
  } else {
    out += digits;
    out.append(static_cast<std::size_t>(decpt - nd), '0');
    out += ".0";
  }
  return out;
}

double round_half_even(double v, int ndigits) {
  if (!std::isfinite(v)) return v;
  if (ndigits >= 0) {
    // printf rounds the exact binary value, ties to even, as Python's round does.
    char buf[512];
    // Formats with ndigits decimals, clamped to 340, and parses the text back.
    std::snprintf(buf, sizeof buf, "%.*f", std::min(ndigits, 340), v);
    return std::strtod(buf, nullptr);
  }
  // Negative ndigits rounds to tens, hundreds and so on. For (1250, -2), nearbyint(12.5) is 12
  // under the default ties-to-even mode, giving 1200.
  const double scale = std::pow(10.0, -ndigits);
  return std::nearbyint(v / scale) * scale;
}

std::string group_thousands(long long n) {
  const bool neg = n < 0;
  // Negating in unsigned arithmetic handles LLONG_MIN, whose magnitude does not fit in long long.
  unsigned long long u =
      neg ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  std::string digits = std::to_string(u);
  std::string out;
  const int len = static_cast<int>(digits.size());
  for (int i = 0; i < len; ++i) {
    // A comma goes before each digit whose count of remaining digits is a multiple of three, so
    // 1234567 becomes 1,234,567.
    if (i > 0 && (len - i) % 3 == 0) out += ',';
    out += digits[static_cast<std::size_t>(i)];
  }
  return neg ? "-" + out : out;
}

std::vector<std::string> splitlines(std::string_view s, bool keepends) {
  std::vector<std::string> lines;
  std::size_t start = 0, i = 0;
  while (i < s.size()) {
    Decoded d = decode_one(s, i);
    if (d.ok && is_line_break(d.cp)) {
      std::size_t brk_end = i + d.len;
      // \r\n counts as one break, and a trailing break adds no empty last line: "a\nb\n" gives
      // ["a", "b"].
      if (d.cp == '\r' && brk_end < s.size() && s[brk_end] == '\n') ++brk_end;
      lines.emplace_back(s.substr(start, (keepends ? brk_end : i) - start));
      start = i = brk_end;
    } else {
      i += d.len;
    }
  }
  if (start < s.size()) lines.emplace_back(s.substr(start));
  return lines;
}

std::string strip(std::string_view s) {
  const std::size_t b = first_non_space(s);
  const std::size_t e = end_non_space(s);
  // For all-space input b ends at the end of the string and e stays 0, hence the empty result.
  return e > b ? std::string(s.substr(b, e - b)) : std::string();
}

std::string lstrip(std::string_view s) { return std::string(s.substr(first_non_space(s))); }

std::string rstrip(std::string_view s) { return std::string(s.substr(0, end_non_space(s))); }

std::vector<std::string> split_whitespace(std::string_view s) {
  std::vector<std::string> parts;
  std::size_t i = 0, word_start = std::string_view::npos;
  while (i < s.size()) {
    Decoded d = decode_one(s, i);
    // Invalid bytes belong to words.
    const bool space = d.ok && is_py_space(d.cp);
    if (space && word_start != std::string_view::npos) {
      parts.emplace_back(s.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = i;
    }
    i += d.len;
  }
  if (word_start != std::string_view::npos) parts.emplace_back(s.substr(word_start));
  return parts;
}

std::size_t cp_len(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    Decoded d = decode_one(s, i);
    // Each byte of an invalid sequence counts on its own.
    i += d.ok ? d.len : 1;
  }
  return n;
}

std::string repr(std::string_view raw) {
  const std::string s = to_valid_utf8(raw);
  const bool has_single = s.find('\'') != std::string::npos;
  const bool has_double = s.find('"') != std::string::npos;
  // Uses single quotes unless the text contains ' and no ", so only the chosen quote character and
  // backslashes ever need escaping.
  const char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_one(s, i);
    // s is already valid UTF-8, so every unit here decodes.
    const char32_t c = d.cp;
    i += d.len;
    if (c == static_cast<char32_t>(quote) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (is_printable(c)) {
      append_utf8(out, c);
    } else if (c < 0x100) {
      hex_escape(out, "\\x", c, 2);
    } else if (c < 0x10000) {
      hex_escape(out, "\\u", c, 4);
    } else {
      hex_escape(out, "\\U", c, 8);
    }
  }
  out += quote;
  return out;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Decoded d = decode_one(s, i);
    if (d.ok) {
      out.append(s.substr(i, d.len));
    } else {
      // One replacement character for each maximal invalid subpart, so a cut three-byte sequence
      // E2 82 becomes a single U+FFFD.
      out += "\xEF\xBF\xBD";
    }
    i += d.len;
  }
  return out;
}

// Follows Python truthiness: null, false, zero, the empty string and an empty array or object are
// false.
bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

}  // namespace zemble::py
