#pragma once
// UTF-8 helpers of the widget layer. Invalid bytes always decode to U+FFFD, never throw.
#include <cstddef>
#include <string>
#include <string_view>

namespace zemble::tui {

// Length of the UTF-8 sequence starting at s[0] when it is complete and valid; 0 when s holds
// the valid start of a longer sequence (more bytes needed); -1 when invalid.
int utf8_sequence_length(std::string_view s);
// Decodes one code point at s[pos], advancing pos (invalid byte: U+FFFD, pos + 1).
char32_t utf8_next(std::string_view s, std::size_t& pos);
std::u32string utf8_decode(std::string_view s);
std::string utf8_encode(std::u32string_view s);
void utf8_append(std::string& out, char32_t cp);
// `s` with invalid sequences replaced by U+FFFD.
std::string utf8_valid(std::string_view s);

}  // namespace zemble::tui
