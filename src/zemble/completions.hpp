#pragma once
// Candidates for Tab completion in the input pane, and the token finders it uses. Pure functions:
// no state, nothing shared; any thread may call them.
//
// Text positions are code-point indices, so the token finders work on UTF-32 text; paths and
// directive names are UTF-8.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemble {

// Project files and folders that contain `prefix` anywhere, ignoring case. Paths are normalised
// ("\" -> "/", leading "./" and "/" dropped, empty ones dropped, each once); the matching files come
// first, then every matching folder on the way to a listed file ("a/", "a/b/"), each group sorted by
// its lower-cased form. An absent prefix matches everything. Never fails.
std::vector<std::string> get_repo_path_candidates(const std::vector<std::string>& project_files,
                                                  std::optional<std::string_view> prefix);

// `path` as it is written into the text: between back-quotes when it holds any white space.
std::string format_path_for_insertion(const std::string& path);

// Names from `names` (table order) whose lower-cased form starts with `prefix_lower`, sorted by
// lower-cased form; names equal when lower-cased keep table order.
std::vector<std::string> compute_directive_candidates(const std::vector<std::string>& names,
                                                      std::optional<std::string_view> prefix_lower);

// A completion token found before the cursor: its lower-cased prefix (between the marker and the
// cursor), the marker's index and where the token ends.
struct TokenAtCursor {
  std::u32string prefix_lower;
  std::size_t start = 0;
  std::size_t token_end = 0;
  bool operator==(const TokenAtCursor&) const = default;
};

// Index of the first white-space character at or after `start`, or the text's length.
std::size_t next_whitespace_index(std::u32string_view text, std::size_t start);

// The last "#" on the cursor's line before `cursor_abs`, when it starts the line or follows white
// space; nullopt otherwise (no earlier "#" is tried).
std::optional<std::size_t> hash_candidate_position(std::u32string_view text, std::size_t cursor_abs);

// The "#" token ending exactly at the cursor (prefix may be empty), or nullopt.
std::optional<TokenAtCursor> directive_token_at(std::u32string_view text, std::size_t cursor_abs);

// The "@" token ending exactly at the cursor: the last "@" before the cursor, not after a word
// character, with a non-empty prefix. nullopt otherwise.
std::optional<TokenAtCursor> at_token_at(std::u32string_view text, std::size_t cursor_abs);

// Unicode helpers (Python's str.isspace, \w, str.lower by simple case mapping).
bool is_unicode_space(char32_t c);
bool is_word_char(char32_t c);
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);
std::u32string lower_u32(std::u32string_view text);
std::string lower_utf8(std::string_view text);

}  // namespace zemble
