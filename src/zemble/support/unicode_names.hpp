#pragma once
// Characters by Unicode name, as Python's unicodedata.lookup finds them: the character names
// (algorithmic ones such as "CJK UNIFIED IDEOGRAPH-4E00" included) and the formal name aliases
// ("LINE FEED", "LF", "BOM"), in any ASCII letter case. Named sequences are not characters.
#include <optional>
#include <string_view>

namespace zemble::unicode {

// The code point named `name`, or nullopt when no character has that name. Thread-safe. Throws
// std::runtime_error when the Unicode library cannot be loaded.
std::optional<char32_t> lookup_name(std::string_view name);

}  // namespace zemble::unicode
