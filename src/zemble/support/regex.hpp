#pragma once
// A compiled PCRE2 pattern (UTF, Unicode classes, invalid UTF-8 in the subject tolerated) with the
// few operations the program's text rules need. Matching runs under match and depth limits, so a
// pathological pattern fails with an error instead of hanging. Immutable after construction; one
// object may be used from several threads.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemble::support {

class Regex {
 public:
  // Throws std::invalid_argument "<reason> at offset <n> in pattern: <pattern>" when `pattern`
  // does not compile.
  explicit Regex(std::string_view pattern, bool caseless = false);
  ~Regex();
  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;

  struct Match {
    std::size_t begin = 0;  // byte offsets into the subject
    std::size_t end = 0;
    // Capture groups 1..n; nullopt for a group that took no part in the match.
    std::vector<std::optional<std::string>> groups;
  };

  // Every non-overlapping match, left to right (after an empty match the search moves on one
  // character). Throws std::runtime_error when a limit is hit.
  std::vector<Match> find_all(std::string_view text) const;
  // True when the pattern matches anywhere in `text`.
  bool search(std::string_view text) const;
  // `text` with every match replaced by `replacement` (taken literally).
  std::string replace_all(std::string_view text, std::string_view replacement = {}) const;

  // `text` with every character that has a meaning in a pattern escaped.
  static std::string escape(std::string_view text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zemble::support
