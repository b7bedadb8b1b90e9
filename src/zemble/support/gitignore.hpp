#pragma once
// Patterns in the syntax of git's ignore files, matched as git does: the last matching pattern
// decides, "!" brings a path back, a trailing "/" matches directories only, a pattern without an
// inner "/" matches at any depth, "*", "?", "[...]" and "**" follow git's wildmatch, backslash
// escapes, unescaped trailing spaces are dropped, letter case counts. Every pattern is taken
// relative to the root, as if all ignore files stood there. Immutable after building; safe to
// share between threads for reading.
#include <string>
#include <string_view>
#include <vector>

namespace zemble::support {

// git's wildmatch: true when `text` matches `pattern`. With `pathname`, "*", "?" and "[...]" never
// match "/" and "**" between slashes matches any number of folders.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

class GitIgnore {
 public:
  GitIgnore() = default;
  // One pattern per line, in order; blank lines and lines starting with "#" are no patterns. A
  // trailing "\r" (of a CRLF line end) is dropped.
  explicit GitIgnore(const std::vector<std::string>& lines);

  // Appends the patterns of `other` after this set's own (they take precedence).
  void append(const GitIgnore& other);
  bool empty() const { return patterns_.empty(); }
  std::size_t size() const { return patterns_.size(); }

  // True when `path` is ignored: "/"-separated, relative to the root, a trailing "/" marks a
  // folder. A path inside an ignored folder is ignored too (no "!" can bring it back), as git
  // treats it.
  bool matches(std::string_view path) const;

  // The verdict for one entry alone, for a walk that has already pruned ignored folders: the last
  // pattern matching `path` (without a trailing "/") decides.
  bool matches_entry(std::string_view path, bool is_dir) const;

 private:
  struct Pattern {
    std::string text;      // without "!", trailing "/", and (when anchored) the leading "/"
    std::size_t literal;   // length of the leading part without glob characters
    bool negative = false;
    bool dir_only = false;
    bool basename = false;  // no "/" inside: matched against the last path piece
    bool ends_with = false; // "*literal": a suffix test
  };
  // 1 = ignored, 0 = brought back, -1 = no pattern matches.
  int verdict(std::string_view path, bool is_dir) const;
  static bool match_one(const Pattern& p, std::string_view path, std::string_view base);

  std::vector<Pattern> patterns_;
};

}  // namespace zemble::support
