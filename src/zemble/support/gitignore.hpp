#pragma once
// Patterns in the syntax of git's ignore files, matched as git does: the last matching pattern
// decides, "!" brings a path back, a trailing "/" matches directories only, a pattern without an
// inner "/" matches at any depth, "*", "?", "[...]" and "**" follow git's wildmatch, backslash
// escapes, unescaped trailing spaces are dropped, letter case counts. Every pattern is taken
// relative to the root, as if all ignore files stood there. Immutable after building; safe to
// share between threads for reading.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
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
  // treats it. A folder is also matched by a pattern that matches its path with the "/" (so
  // "x/**" and "x/*" match the folder "x/", as git's check does).
  bool matches(std::string_view path) const;

  // The verdict for one entry alone, for a walk that has already pruned ignored folders (as git's
  // own walk: "x/**" does not prune "x", so "!x/keep" still brings x/keep back): the last pattern
  // matching `path` (without a trailing "/") decides. `path` holds no "." or empty pieces.
  bool matches_entry(std::string_view path, bool is_dir) const;

  // matches_entry by trying every pattern in turn, last first: the plain form of the bucketed
  // look-up above, kept to check it against.
  bool matches_entry_plain(std::string_view path, bool is_dir) const;

 private:
  struct Pattern {
    std::string text;      // without "!", trailing "/", and (when anchored) the leading "/"
    std::size_t literal;   // length of the leading part without glob characters
    bool negative = false;
    bool dir_only = false;
    bool basename = false;  // no "/" inside: matched against the last path piece
    bool ends_with = false; // "*literal": a suffix test
    std::string needle;     // a name pattern's literal text after its leading "*": the name must hold it
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Buckets = std::unordered_map<std::string, std::vector<std::uint32_t>, Hash, std::equal_to<>>;

  // Index of the last pattern matching, or -1. `slashed` (a folder's path with its "/", or empty)
  // is also tried on the patterns that hold a "/".
  long last_match(std::string_view path, std::string_view base, bool is_dir, std::string_view slashed) const;
  long last_match_plain(std::string_view path, std::string_view base, bool is_dir,
                        std::string_view slashed) const;
  bool pattern_matches(std::uint32_t i, std::string_view path, std::string_view base, bool is_dir,
                       std::string_view slashed) const;
  static bool match_one(const Pattern& p, std::string_view path, std::string_view base);
  void index();

  std::vector<Pattern> patterns_;
  // Patterns looked up the way git narrows them down cheaply, each list in pattern order: exact
  // names ("build", "node_modules/"), name suffixes by the name's extension ("*.log",
  // "*.tar.gz" under ".gz"), and the rest, which every entry is tried against.
  Buckets by_name_;
  Buckets by_extension_;
  std::vector<std::uint32_t> others_;
};

}  // namespace zemble::support
