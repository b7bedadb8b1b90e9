/*
 * Decodes byte strings to UTF-8 by encoding name and checks UTF-8 for well-formedness.
 * decode_strict first puts the name in one form, then handles three families itself: UTF-8 is
 * copied only after is_valid_utf8 accepts it, Latin-1 bytes are widened one by one, and ASCII is
 * copied unless a byte has its high bit set. Every other name goes to iconv, whose output is
 * checked again with is_valid_utf8.
 */
#include "zemble/support/charset.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>

namespace zemble::web {
namespace {

// Lower case, "_" and blanks read as "-".
std::string normal_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    // So "UTF_8", "utf 8" and "Utf-8" all become "utf-8" before the alias lists are searched.
    if (c == '_' || c == ' ') c = '-';
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool one_of(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

std::string latin1_to_utf8(std::string_view data) {
  std::string out;
  // Bytes from 0x80 up take two output bytes each; the extra eighth is only a starting guess, and
  // the string grows as needed.
  out.reserve(data.size() + data.size() / 8);
  for (unsigned char c : data) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Bytes 0x80 to 0xFF map to U+0080 to U+00FF in two bytes: 0xE9 gives 0xC3 (0xC0 | 3), then
      // 0xA9 (0x80 | 0x29).
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

struct IconvCloser {
  iconv_t cd;
  ~IconvCloser() { iconv_close(cd); }
};

std::optional<std::string> iconv_decode(std::string_view data, const std::string& name) {
  // Suffixes such as "//IGNORE" would make the converter lenient; such names are unknown here.
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':';
  });
  if (name.empty() || !plain) return std::nullopt;
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  IconvCloser closer{cd};
  std::string out(data.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(data.data());
  size_t in_left = data.size();
  size_t done = 0;
  while (true) {
    // dst is computed again on each round because resize may move the buffer; done counts the
    // bytes already written and survives the growth.
    char* dst = out.data() + done;
    size_t out_left = out.size() - done;
    const size_t rc =
        iconv(cd, in_left ? &in : nullptr, in_left ? &in_left : nullptr, &dst, &out_left);
    done = out.size() - out_left;
    if (rc != static_cast<size_t>(-1)) {
      if (in_left == 0) {
        // Flush any shift state.
        dst = out.data() + done;
        out_left = out.size() - done;
        if (iconv(cd, nullptr, nullptr, &dst, &out_left) == static_cast<size_t>(-1))
          return std::nullopt;
        done = out.size() - out_left;
        break;
      }
      continue;
    }
    if (errno != E2BIG) return std::nullopt;  // EILSEQ, or EINVAL: cut off at the end
    out.resize(out.size() * 2);
  }
  out.resize(done);
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const auto* end = p + data.size();
  while (p < end) {
    // ASCII runs eight bytes at a time.
    while (end - p >= 8) {
      uint64_t word;
      std::copy(p, p + 8, reinterpret_cast<unsigned char*>(&word));
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int need;
    uint32_t cp;
    // 0xC0 and 0xC1 are refused because they can only start overlong two-byte forms; lead bytes
    // from 0xF5 up would go past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF)
      need = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
      need = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
      need = 3, cp = c & 0x07;
    else
      return false;
    // The lead byte and its `need` continuation bytes must all fit: with need 2 and only two bytes
    // left, end - p is 2 and the sequence is refused.
    if (end - p <= need) return false;
    for (int i = 1; i <= need; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, so it is an overlong form; ED A0 80 decodes to 0xD800, a
    // surrogate.
    if ((need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    p += need + 1;
  }
  return true;
}

std::optional<std::string> decode_strict(std::string_view data, std::string_view encoding) {
  const std::string name = normal_name(encoding);
  if (one_of(name, {"utf-8", "utf8", "u8", "utf", "cp65001"}))
    return is_valid_utf8(data) ? std::optional<std::string>(std::string(data)) : std::nullopt;
  if (one_of(name, {"latin-1", "latin1", "latin", "l1", "iso-8859-1", "iso8859-1", "8859", "cp819",
                    "iso-ir-100", "iso-8859-1:1987", "ibm819"}))
    return latin1_to_utf8(data);
  if (one_of(name, {"ascii", "us-ascii", "646", "us", "ansi-x3.4-1968"})) {
    if (std::any_of(data.begin(), data.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      return std::nullopt;
    return std::string(data);
  }
  auto out = iconv_decode(data, name);
  // The converter's output is UTF-8 by contract; keep the promise even for odd tables.
  if (out && !is_valid_utf8(*out)) return std::nullopt;
  return out;
}

}  // namespace zemble::web
