/*
 * Decodes and encodes UTF-8 by hand. utf8_sequence_length validates one sequence and tells a
 * truncated sequence apart from an invalid one. utf8_next and utf8_valid treat both cases as one
 * bad byte, replaced by U+FFFD, so decoding always advances.
 */
#include "zemble/tui/utf8.hpp"

namespace zemble::tui {

int utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  auto b0 = static_cast<unsigned char>(s[0]);
  int len;
  char32_t min;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
    min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    min = 0x10000;
  } else {
    return -1;
  }
  // Keeps the lead byte's payload bits: 0x7f >> len gives 0x1f for 2 bytes, 0x0f for 3, 0x07 for
  // 4.
  char32_t cp = b0 & (0x7f >> len);
  for (int i = 1; i < len; ++i) {
    // Running out of bytes after a valid prefix means "need more" (0), not invalid.
    if (static_cast<std::size_t>(i) >= s.size()) return 0;
    auto b = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    if ((b & 0xc0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3f);
    // Reject overlong and out-of-range forms as early as the second byte allows.
    if (i == 1) {
      // Second-byte limits: E0 needs at least A0 (no overlong 3-byte forms), ED at most 9F (no
      // surrogates), F0 at least 90 (no overlong 4-byte forms), and F4 at most 8F (nothing above
      // U+10FFFF).
      if (len == 3 && b0 == 0xe0 && b < 0xa0) return -1;
      if (len == 3 && b0 == 0xed && b > 0x9f) return -1;
      if (len == 4 && b0 == 0xf0 && b < 0x90) return -1;
      if (len == 4 && b0 == 0xf4 && b > 0x8f) return -1;
    }
  }
  if (cp < min) return -1;
  return len;
}

char32_t utf8_next(std::string_view s, std::size_t& pos) {
  int len = utf8_sequence_length(s.substr(pos));
  if (len <= 0) {
    // Only the first byte is skipped, so the following bytes are decoded afresh.
    ++pos;
    return 0xfffd;
  }
  auto b0 = static_cast<unsigned char>(s[pos]);
  char32_t cp = len == 1 ? b0 : (b0 & (0x7f >> len));
  for (int i = 1; i < len; ++i)
    cp = (cp << 6) | (static_cast<unsigned char>(s[pos + static_cast<std::size_t>(i)]) & 0x3f);
  pos += static_cast<std::size_t>(len);
  return cp;
}

std::u32string utf8_decode(std::string_view s) {
  std::u32string out;
  // A string never has more code points than bytes.
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) out.push_back(utf8_next(s, pos));
  return out;
}

void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

std::string utf8_encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) utf8_append(out, cp);
  return out;
}

std::string utf8_valid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    int len = utf8_sequence_length(s.substr(pos));
    if (len > 0) {
      out.append(s.substr(pos, static_cast<std::size_t>(len)));
      pos += static_cast<std::size_t>(len);
    } else {
      out += "\xef\xbf\xbd";
      // Each bad byte gets its own replacement: a truncated "\xe2\x82" at the end yields two
      // U+FFFD.
      ++pos;
    }
  }
  return out;
}

}  // namespace zemble::tui
