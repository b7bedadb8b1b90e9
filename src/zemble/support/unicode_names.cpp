#include "zemble/support/unicode_names.hpp"

#include <dlfcn.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>

// Character names come from ICU; the name aliases, which ICU keeps only in part, from a table
// generated from the Unicode data. ICU is opened on the first look-up: loading it at start-up
// costs more than the one tool that needs it.
namespace zemble::unicode {
namespace {

struct Alias {
  std::string_view name;
  char32_t code;
};

constexpr Alias kAliases[] = {
#include "zemble/support/unicode_name_aliases.inc"
};

#define ZEMBLE_TEXT(x) #x
#define ZEMBLE_EXPANDED_TEXT(x) ZEMBLE_TEXT(x)

using CharFromName = decltype(&::u_charFromName);

// ICU's name look-up; throws when the library cannot be loaded.
CharFromName char_from_name() {
  static CharFromName found = nullptr;
  static std::string failure;
  static std::once_flag once;
  std::call_once(once, [] {
    // The library and its symbols carry the major version these headers belong to.
    void* lib = ::dlopen("libicuuc.so." ZEMBLE_EXPANDED_TEXT(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
    if (lib) found = reinterpret_cast<CharFromName>(::dlsym(lib, ZEMBLE_EXPANDED_TEXT(u_charFromName)));
    if (!found) {
      const char* why = ::dlerror();
      failure = std::string("Could not load ICU for character names: ") + (why ? why : "unknown reason");
    }
  });
  if (!found) throw std::runtime_error(failure);
  return found;
}

}  // namespace

std::optional<char32_t> lookup_name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper.empty() || upper.find('\0') != std::string::npos) return std::nullopt;
  UErrorCode error = U_ZERO_ERROR;
  const UChar32 code = char_from_name()(U_UNICODE_CHAR_NAME, upper.c_str(), &error);
  if (U_SUCCESS(error) && code >= 0) return static_cast<char32_t>(code);
  const auto* end = std::end(kAliases);
  const auto* it = std::lower_bound(std::begin(kAliases), end, std::string_view(upper),
                                    [](const Alias& a, std::string_view n) { return a.name < n; });
  if (it != end && it->name == upper) return it->code;
  return std::nullopt;
}

}  // namespace zemble::unicode
