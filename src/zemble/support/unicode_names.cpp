#include "zemble/support/unicode_names.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <iterator>
#include <string>

// Character names come from ICU; the name aliases, which ICU keeps only in part, from a table
// generated from the Unicode data.
namespace zemble::unicode {
namespace {

struct Alias {
  std::string_view name;
  char32_t code;
};

constexpr Alias kAliases[] = {
#include "zemble/support/unicode_name_aliases.inc"
};

}  // namespace

std::optional<char32_t> lookup_name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper.empty() || upper.find('\0') != std::string::npos) return std::nullopt;
  UErrorCode error = U_ZERO_ERROR;
  const UChar32 code = u_charFromName(U_UNICODE_CHAR_NAME, upper.c_str(), &error);
  if (U_SUCCESS(error) && code >= 0) return static_cast<char32_t>(code);
  const auto* end = std::end(kAliases);
  const auto* it = std::lower_bound(std::begin(kAliases), end, std::string_view(upper),
                                    [](const Alias& a, std::string_view n) { return a.name < n; });
  if (it != end && it->name == upper) return it->code;
  return std::nullopt;
}

}  // namespace zemble::unicode
