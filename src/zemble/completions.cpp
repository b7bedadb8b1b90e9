/*
 * Builds Tab-completion candidates and finds the completion token before the cursor. Path
 * candidates are normalised into views, with a deque holding any rewritten copies. They are then
 * filtered by a case-insensitive substring test and sorted, and folder candidates are derived from
 * the same views and appended after the files. The token finders work on UTF-32 text, so their
 * indices count code points. The conversion and lower-casing helpers at the end bridge UTF-8 and
 * UTF-32 through utf8proc, with a fast path for pure ASCII.
 */
#include "zemble/completions.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <deque>
#include <numeric>
#include <string_view>
#include <unordered_set>

namespace zemble {

namespace {

// U+FFFD replaces invalid bytes when decoding and code points that fail to encode when encoding.
constexpr char32_t REPLACEMENT = 0xFFFD;

bool _is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The normalised form of `path`: a view into `path` itself when only leading "./" and "/" go,
// else a copy kept in `storage`.
std::string_view _normalize_path(std::string_view path, std::deque<std::string>& storage) {
  // Only a path holding a backslash needs a copy. A deque is used because `push_back` on a deque
  // never relocates existing elements, so views into earlier copies stay valid.
  if (path.find('\\') != std::string_view::npos) {
    std::string p(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    storage.push_back(std::move(p));
    path = storage.back();
  }
  while (path.starts_with("./")) path.remove_prefix(2);
  while (path.starts_with('/')) path.remove_prefix(1);
  return path;
}

char _ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// True when the lower-cased `candidate` contains `prefix_lower`. ASCII text is compared in place;
// other text is lower-cased first.
bool _contains_lower(std::string_view candidate, std::string_view prefix_lower) {
  if (prefix_lower.empty()) return true;
  // Non-ASCII candidates are lower-cased as a whole. The prefix is used as given, so it must
  // already be lower case.
  if (!_is_ascii(candidate)) return lower_utf8(candidate).find(prefix_lower) != std::string::npos;
  // The predicate lower-cases only the candidate side, so a prefix holding upper-case ASCII
  // letters never matches.
  auto it = std::search(candidate.begin(), candidate.end(), prefix_lower.begin(), prefix_lower.end(),
                        [](char a, char b) { return _ascii_lower(a) == b; });
  return it != candidate.end();
}

// One candidate with its lower-cased form, which ordering uses.
struct Keyed {
  std::string_view text;
  std::string lower;
};

// Keeps the candidates containing `prefix_lower` and sorts them by lower-cased form (UTF-8 byte
// order is code-point order); exact duplicates collapse.
std::vector<std::string> _filter_and_sort_candidates(const std::vector<std::string_view>& candidates,
                                                     std::string_view prefix_lower) {
  std::vector<Keyed> kept;
  for (std::string_view c : candidates) {
    if (_contains_lower(c, prefix_lower)) kept.push_back({c, lower_utf8(c)});
  }
  std::sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) {
    // Ties on the lower-cased form fall back to the original bytes, so "A.txt" sorts before
    // "a.txt", and exact duplicates end up adjacent for the loop below.
    return a.lower != b.lower ? a.lower < b.lower : a.text < b.text;
  });
  std::vector<std::string> out;
  out.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    // Comparing neighbours is enough, because the sort has placed identical texts next to each
    // other.
    if (i > 0 && kept[i].text == kept[i - 1].text) continue;
    out.emplace_back(kept[i].text);
  }
  return out;
}

// Every proper ancestor folder of every file ("a/", "a/b/"), as views into the files. Files of one
// folder usually sit together, so a folder already seen for the previous file is skipped at once.
std::vector<std::string_view> _collect_directory_candidates(const std::vector<std::string_view>& files) {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string_view> dirs;
  std::string_view previous_parent;
  for (std::string_view f : files) {
    // A file with no "/" sits at the top level and contributes no folder.
    std::size_t last = f.rfind('/');
    if (last == std::string_view::npos) continue;
    std::string_view parent = f.substr(0, last + 1);
    // This shortcut compares only against the previous file's parent. The `seen` set still catches
    // repeats from files that are not adjacent.
    if (parent == previous_parent) continue;
    previous_parent = parent;
    // Each "/" up to the last one yields a prefix: "a/b/c.txt" gives "a/" and then "a/b/".
    for (std::size_t pos = f.find('/'); pos != std::string_view::npos && pos <= last; pos = f.find('/', pos + 1)) {
      std::string_view dir = f.substr(0, pos + 1);
      if (seen.insert(dir).second) dirs.push_back(dir);
    }
  }
  return dirs;
}

}  // namespace

std::vector<std::string> get_repo_path_candidates(const std::vector<std::string>& project_files,
                                                  std::optional<std::string_view> prefix) {
  if (project_files.empty()) return {};
  const std::string prefix_lower = lower_utf8(prefix.value_or(""));
  std::deque<std::string> storage;  // normalised copies of paths that held backslashes (stable)
  std::vector<std::string_view> files;
  files.reserve(project_files.size());
  for (const std::string& p : project_files) {
    std::string_view n = _normalize_path(p, storage);
    if (!n.empty()) files.push_back(n);
  }
  if (files.empty()) return {};
  std::vector<std::string> out = _filter_and_sort_candidates(files, prefix_lower);
  // Folders are filtered and sorted on their own and appended after the files, so the two groups
  // never interleave.
  std::vector<std::string> dirs = _filter_and_sort_candidates(_collect_directory_candidates(files), prefix_lower);
  out.insert(out.end(), std::make_move_iterator(dirs.begin()), std::make_move_iterator(dirs.end()));
  return out;
}

std::string format_path_for_insertion(const std::string& path) {
  for (char32_t c : to_u32(path)) {
    // Example: "my file.txt" becomes "`my file.txt`". Any character `is_unicode_space` accepts,
    // including a no-break space, triggers the quoting.
    if (is_unicode_space(c)) return "`" + path + "`";
  }
  return path;
}

std::vector<std::string> compute_directive_candidates(const std::vector<std::string>& names,
                                                      std::optional<std::string_view> prefix_lower) {
  const std::string_view prefix = prefix_lower.value_or("");
  std::vector<std::pair<std::string, std::string>> kept;  // (lower, name)
  for (const std::string& name : names) {
    std::string lower = lower_utf8(name);
    // Names are lower-cased here, but the prefix is compared as given.
    if (lower.starts_with(prefix)) kept.emplace_back(std::move(lower), name);
  }
  // A stable sort keeps table order among names whose lower-cased forms are equal.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& k : kept) out.push_back(std::move(k.second));
  return out;
}

std::size_t next_whitespace_index(std::u32string_view text, std::size_t start) {
  for (std::size_t i = start; i < text.size(); ++i) {
    if (is_unicode_space(text[i])) return i;
  }
  return text.size();
}

std::optional<std::size_t> hash_candidate_position(std::u32string_view text, std::size_t cursor_abs) {
  // A cursor past the end is clamped to the text length.
  cursor_abs = std::min(cursor_abs, text.size());
  std::u32string_view before = text.substr(0, cursor_abs);
  std::size_t nl = before.rfind(U'\n');
  std::size_t line_start = nl == std::u32string_view::npos ? 0 : nl + 1;
  std::size_t hash = before.rfind(U'#');
  // A "#" that lies only on an earlier line is rejected.
  if (hash == std::u32string_view::npos || hash < line_start) return std::nullopt;
  // Only the last "#" is tried: in "a#b" it follows a letter, so the result is nullopt even if an
  // earlier "#" would qualify.
  if (hash > line_start && !is_unicode_space(text[hash - 1])) return std::nullopt;
  return hash;
}

std::optional<TokenAtCursor> directive_token_at(std::u32string_view text, std::size_t cursor_abs) {
  auto hash = hash_candidate_position(text, cursor_abs);
  if (!hash) return std::nullopt;
  std::size_t end = next_whitespace_index(text, *hash + 1);
  // The cursor must sit at the token's end. For "#ab cd", cursor 3 matches end 3 and gives prefix
  // "ab"; cursor 2 finds end 3 and gives nullopt.
  if (cursor_abs != end) return std::nullopt;
  return TokenAtCursor{lower_u32(text.substr(*hash + 1, cursor_abs - *hash - 1)), *hash, end};
}

std::optional<TokenAtCursor> at_token_at(std::u32string_view text, std::size_t cursor_abs) {
  cursor_abs = std::min(cursor_abs, text.size());
  std::size_t at = text.substr(0, cursor_abs).rfind(U'@');
  if (at == std::u32string_view::npos) return std::nullopt;
  // An "@" right after a word character, as in "x@y", is not a token.
  if (at > 0 && is_word_char(text[at - 1])) return std::nullopt;
  std::size_t end = next_whitespace_index(text, at + 1);
  // A cursor directly after "@" gives nullopt, so an empty "@" prefix is never offered, unlike
  // "#".
  if (cursor_abs != end || cursor_abs == at + 1) return std::nullopt;
  return TokenAtCursor{lower_u32(text.substr(at + 1, cursor_abs - at - 1)), at, end};
}

bool is_unicode_space(char32_t c) {
  // The characters Python's str.isspace() accepts.
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // Covers the range U+2000 to U+200A, which is not listed case by case above.
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_word_char(char32_t c) {
  if (c == U'_') return true;
  // ASCII takes a fast path. Other code points count as word characters when utf8proc puts them in
  // a letter or number category.
  if (c < 0x80) return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(utf8.size() - i), &cp);
    if (n <= 0) {
      // Each invalid byte becomes one U+FFFD, so decoding never stops early and always moves
      // forward by at least one byte.
      out.push_back(REPLACEMENT);  // one invalid byte counts as one character
      ++i;
    } else {
      out.push_back(static_cast<char32_t>(cp));
      i += static_cast<std::size_t>(n);
    }
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  utf8proc_uint8_t buf[4];
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    // A value that fails to encode is written as U+FFFD.
    if (n <= 0) n = utf8proc_encode_char(REPLACEMENT, buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  }
  return out;
}

std::u32string lower_u32(std::u32string_view text) {
  std::u32string out(text);
  for (char32_t& c : out) {
    if (c < 0x80) {
      // Every code point maps to exactly one code point, so the output has the same length and
      // indices into the lower-cased text match the original.
      if (c >= U'A' && c <= U'Z') c += 32;
    } else {
      c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
    }
  }
  return out;
}

std::string lower_utf8(std::string_view text) {
  // Pure ASCII avoids the UTF-32 round trip.
  if (_is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  // On this path, invalid UTF-8 bytes come back as U+FFFD in the lower-cased result.
  return to_utf8(lower_u32(to_u32(text)));
}

}  // namespace zemble
