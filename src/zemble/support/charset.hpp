#pragma once
// Strict decoding of byte strings to UTF-8 text by encoding name. UTF-8, ISO-8859-1 and ASCII
// (with their usual aliases, compared without regard to case) are decoded here; other names go to
// the C library's converter. Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace zemble::web {

// `data` decoded from `encoding` to UTF-8, or nullopt when a byte sequence is invalid in that
// encoding or the name is unknown. Nothing is replaced or skipped.
std::optional<std::string> decode_strict(std::string_view data, std::string_view encoding);

// True when `data` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view data);

}  // namespace zemble::web
