// The wildmatch below follows git's own algorithm step by step (including its early aborts and
// the literal-prefix split of anchored patterns), so that verdicts agree with git's even on odd
// patterns such as "a**/b" or "[]a]".
#include "zemble/support/gitignore.hpp"

#include <cctype>
#include <cstring>

namespace zemble::support {

namespace {

// Result codes of _dowild as in git: _ABORT_ALL makes every enclosing star loop stop, since the
// text has run out; _ABORT_TO_STARSTAR unwinds to the nearest "**", which may still move past the
// slash.
constexpr int _MATCH = 0;
constexpr int _NOMATCH = 1;
constexpr int _ABORT_ALL = -1;
constexpr int _ABORT_TO_STARSTAR = -2;

bool _is_glob_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// Reads pattern/text as NUL-terminated: position past the end reads as '\0'.
struct _Cursor {
  // Reading 0 past the end lets the matcher test for the end the way git tests for the terminating
  // NUL; a NUL byte inside the text ends it as well.
  const unsigned char* s;
  std::size_t n;
  unsigned char at(std::size_t i) const { return i < n ? s[i] : 0; }
};

bool _class_match(std::string_view name, unsigned char c) {
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  return false;
}

bool _known_class(std::string_view name) {
  for (const char* k : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print",
                        "punct", "space", "upper", "xdigit"}) {
    if (name == k) return true;
  }
  return false;
}

// Matches the pattern from index p against the text from index t, advancing both in step; the star
// cases recurse on the rest of the pattern for each candidate text position.
int _dowild(const _Cursor& pat, std::size_t p, const _Cursor& txt, std::size_t t, bool pathname) {
  for (; pat.at(p) != 0; ++t, ++p) {
    unsigned char p_ch = pat.at(p);
    unsigned char t_ch = txt.at(t);
    // Once the text is used up, only a star can still match the empty rest; anything else ends the
    // whole attempt.
    if (t_ch == 0 && p_ch != '*') return _ABORT_ALL;
    switch (p_ch) {
      case '\\':
        p_ch = pat.at(++p);
        if (t_ch != p_ch) return _NOMATCH;
        continue;
      default:
        if (t_ch != p_ch) return _NOMATCH;
        continue;
      case '?':
        if (pathname && t_ch == '/') return _NOMATCH;
        continue;
      case '*': {
        bool match_slash;
        if (pat.at(++p) == '*') {
          std::size_t stars_start = p - 1;  // index of the first '*'
          while (pat.at(++p) == '*') {
          }
          bool at_start = stars_start == 0 || pat.at(stars_start - 1) == '/';
          unsigned char next = pat.at(p);
          if (!pathname) {
            match_slash = true;
          } else if (at_start && (next == 0 || next == '/' || (next == '\\' && pat.at(p + 1) == '/'))) {
            if (next == '/' && _dowild(pat, p + 1, txt, t, pathname) == _MATCH) return _MATCH;
            match_slash = true;
          } else {
            match_slash = false;
          }
        } else {
          match_slash = !pathname;
        }
        // Stars at the end of the pattern take the rest of the text, unless they may not cross "/"
        // and a slash is left.
        if (pat.at(p) == 0) {
          if (!match_slash) {
            for (std::size_t i = t; i < txt.n; ++i)
              if (txt.s[i] == '/') return _NOMATCH;
          }
          return _MATCH;
        } else if (!match_slash && pat.at(p) == '/') {
          std::size_t slash = t;
          while (slash < txt.n && txt.s[slash] != '/') ++slash;
          if (slash >= txt.n) return _NOMATCH;
          t = slash;
          break;  // the slash is consumed by the loop
        }
        while (true) {
          if (t_ch == 0) break;
          // When the next pattern character is plain, t first skips to its next occurrence, not
          // crossing "/" unless allowed, so recursion starts only where a match is possible.
          if (!_is_glob_special(static_cast<char>(pat.at(p)))) {
            unsigned char lit = pat.at(p);
            while ((t_ch = txt.at(t)) != 0 && (match_slash || t_ch != '/')) {
              if (t_ch == lit) break;
              ++t;
            }
            if (t_ch != lit) return _NOMATCH;
          }
          int matched = _dowild(pat, p, txt, t, pathname);
          if (matched != _NOMATCH) {
            // A match and _ABORT_ALL pass straight up; _ABORT_TO_STARSTAR passes through a single
            // star but is absorbed by "**", which then tries the next position.
            if (!match_slash || matched != _ABORT_TO_STARSTAR) return matched;
          } else if (!match_slash && t_ch == '/') {
            return _ABORT_TO_STARSTAR;
          }
          t_ch = txt.at(++t);
        }
        return _ABORT_ALL;
      }
      case '[': {
        p_ch = pat.at(++p);
        if (p_ch == '^') p_ch = '!';
        bool negated = p_ch == '!';
        if (negated) p_ch = pat.at(++p);
        unsigned char prev_ch = 0;
        bool matched = false;
        // The do-while takes the first character after "[" or "!" into the set even when it is
        // "]", so "[]a]" matches "]" or "a".
        do {
          if (!p_ch) return _ABORT_ALL;
          if (p_ch == '\\') {
            p_ch = pat.at(++p);
            if (!p_ch) return _ABORT_ALL;
            if (t_ch == p_ch) matched = true;
          } else if (p_ch == '-' && prev_ch && pat.at(p + 1) && pat.at(p + 1) != ']') {
            p_ch = pat.at(++p);
            if (p_ch == '\\') {
              p_ch = pat.at(++p);
              if (!p_ch) return _ABORT_ALL;
            }
            if (t_ch <= p_ch && t_ch >= prev_ch) matched = true;
            p_ch = 0;  // prev_ch becomes 0
          } else if (p_ch == '[' && pat.at(p + 1) == ':') {
            std::size_t s = p += 2;
            while ((p_ch = pat.at(p)) && p_ch != ']') ++p;
            if (!p_ch) return _ABORT_ALL;
            // p stops at "]" and s at the start of the name, so i is the name's length without its
            // closing ':': "[:digit:]" gives 5.
            long i = static_cast<long>(p - s) - 1;
            if (i < 0 || pat.at(p - 1) != ':') {
              // No ":]": a plain '[' in the set.
              p = s - 2;
              p_ch = '[';
              if (t_ch == p_ch) matched = true;
              prev_ch = p_ch;
              p_ch = pat.at(++p);
              if (p_ch == ']') break;
              continue;
            }
            std::string_view name(reinterpret_cast<const char*>(pat.s) + s, static_cast<std::size_t>(i));
            if (!_known_class(name)) return _ABORT_ALL;
            if (_class_match(name, t_ch)) matched = true;
            p_ch = 0;
          } else if (t_ch == p_ch) {
            matched = true;
          }
          prev_ch = p_ch;
          p_ch = pat.at(++p);
        } while (p_ch != ']');
        // In pathname mode a set never matches "/", whether negated or not.
        if (matched == negated || (pathname && t_ch == '/')) return _NOMATCH;
        continue;
      }
    }
  }
  return txt.at(t) ? _NOMATCH : _MATCH;
}

// git's trim_trailing_spaces: drops unescaped trailing blanks.
void _trim_trailing_spaces(std::string& s) {
  std::size_t last_space = std::string::npos;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ' ') {
      if (last_space == std::string::npos) last_space = i;
    } else if (c == '\\') {
      ++i;
      if (i >= s.size()) return;
      last_space = std::string::npos;
    } else {
      last_space = std::string::npos;
    }
  }
  if (last_space != std::string::npos) s.resize(last_space);
}

std::size_t _simple_length(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && !_is_glob_special(s[i])) ++i;
  return i;
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  _Cursor pat{reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size()};
  _Cursor txt{reinterpret_cast<const unsigned char*>(text.data()), text.size()};
  return _dowild(pat, 0, txt, 0, pathname) == _MATCH;
}

GitIgnore::GitIgnore(const std::vector<std::string>& lines) {
  for (std::string line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only "#" in the first column marks a comment; the check comes before trimming, so " #x" is a
    // pattern.
    if (line.empty() || line[0] == '#') continue;
    _trim_trailing_spaces(line);
    Pattern p;
    std::string_view v = line;
    // The parts are peeled off in order: "!", then the trailing "/", then the leading "/" of an
    // anchored pattern, so "!/build/" becomes a negative, folder-only, anchored "build".
    if (!v.empty() && v[0] == '!') {
      p.negative = true;
      v.remove_prefix(1);
    }
    if (!v.empty() && v.back() == '/') {
      p.dir_only = true;
      v.remove_suffix(1);
    }
    p.basename = v.find('/') == std::string_view::npos;
    if (!p.basename && v[0] == '/') v.remove_prefix(1);
    p.text = std::string(v);
    p.literal = _simple_length(p.text);
    // True for "*" followed only by plain text: "*.log" is a suffix test, "*.l?g" is not, and "*"
    // alone tests the empty suffix.
    p.ends_with = !p.text.empty() && p.text[0] == '*' && _simple_length(p.text.substr(1)) == p.text.size() - 1;
    // A name pattern that starts with stars and is no suffix test gets the plain text after the
    // stars as a quick filter: "*foo*bar" needs "foo".
    if (p.basename && !p.ends_with && p.literal == 0) {
      std::size_t stars = p.text.find_first_not_of('*');
      if (stars != 0 && stars != std::string::npos)
        p.needle = p.text.substr(stars, _simple_length(std::string_view(p.text).substr(stars)));
    }
    if (p.text.empty() && !p.basename) continue;  // "/" alone matches nothing
    patterns_.push_back(std::move(p));
  }
  index();
}

void GitIgnore::append(const GitIgnore& other) {
  // The patterns of `other` land after this set's own, so the last-match rule lets them win; the
  // buckets are rebuilt over the joined list.
  patterns_.insert(patterns_.end(), other.patterns_.begin(), other.patterns_.end());
  index();
}

void GitIgnore::index() {
  by_name_.clear();
  by_extension_.clear();
  others_.clear();
  for (std::uint32_t i = 0; i < patterns_.size(); ++i) {
    const Pattern& p = patterns_[i];
    if (p.basename && p.literal == p.text.size()) {
      by_name_[p.text].push_back(i);
      continue;
    }
    // A name ending in a suffix that holds a "." has that suffix's extension.
    std::size_t dot = p.ends_with ? p.text.rfind('.') : std::string::npos;
    // The key runs from the suffix's last ".": "*.tar.gz" is filed under ".gz". A bare "*" has no
    // "." and goes to others_.
    if (p.basename && dot != std::string::npos) {
      by_extension_[p.text.substr(dot)].push_back(i);
      continue;
    }
    others_.push_back(i);
  }
}

bool GitIgnore::match_one(const Pattern& p, std::string_view path, std::string_view base) {
  std::string_view pat = p.text;
  if (p.basename) {
    if (p.literal == pat.size()) return base == pat;
    if (p.ends_with) {
      std::string_view suffix = pat.substr(1);
      return base.size() >= suffix.size() && base.substr(base.size() - suffix.size()) == suffix;
    }
    // Cheap filters before wildmatch: the name must start with the literal prefix and hold the
    // needle.
    if (p.literal && base.substr(0, p.literal) != pat.substr(0, p.literal)) return false;
    if (!p.needle.empty() && base.find(p.needle) == std::string_view::npos) return false;
    return wildmatch(pat, base, false);
  }
  // Anchored: the literal prefix is compared first and the rest goes to wildmatch on its own.
  std::string_view name = path;
  if (p.literal) {
    if (p.literal > name.size() || name.substr(0, p.literal) != pat.substr(0, p.literal)) return false;
    pat.remove_prefix(p.literal);
    name.remove_prefix(p.literal);
    if (pat.empty() && name.empty()) return true;
  }
  return wildmatch(pat, name, true);
}

bool GitIgnore::pattern_matches(std::uint32_t i, std::string_view path, std::string_view base, bool is_dir,
                                std::string_view slashed) const {
  const Pattern& p = patterns_[i];
  if (p.dir_only && !is_dir) return false;
  if (match_one(p, path, base)) return true;
  return !slashed.empty() && !p.basename && match_one(p, slashed, base);
}

long GitIgnore::last_match_plain(std::string_view path, std::string_view base, bool is_dir,
                                 std::string_view slashed) const {
  for (std::size_t i = patterns_.size(); i-- > 0;) {
    if (pattern_matches(static_cast<std::uint32_t>(i), path, base, is_dir, slashed)) return static_cast<long>(i);
  }
  return -1;
}

long GitIgnore::last_match(std::string_view path, std::string_view base, bool is_dir,
                           std::string_view slashed) const {
  long best = -1;
  // The last pattern of `list` (in pattern order) that passes `test`, when it beats `best`.
  auto last_of = [&best](const std::vector<std::uint32_t>& list, auto&& test) {
    // The lists hold pattern indexes in rising order, so each scan runs from the back and stops at
    // best: a pattern before the current winner cannot change the answer.
    for (auto it = list.rbegin(); it != list.rend() && static_cast<long>(*it) > best; ++it) {
      if (test(*it)) {
        best = static_cast<long>(*it);
        return;
      }
    }
  };
  if (auto it = by_name_.find(base); it != by_name_.end())
    last_of(it->second, [&](std::uint32_t i) { return is_dir || !patterns_[i].dir_only; });
  // The name's extension is taken from its last ".", as the keys are: "a.tar.gz" looks in ".gz",
  // where pattern_matches does the full suffix test.
  if (std::size_t dot = base.rfind('.'); dot != std::string_view::npos && !by_extension_.empty()) {
    if (auto it = by_extension_.find(base.substr(dot)); it != by_extension_.end())
      last_of(it->second, [&](std::uint32_t i) { return pattern_matches(i, path, base, is_dir, {}); });
  }
  last_of(others_, [&](std::uint32_t i) { return pattern_matches(i, path, base, is_dir, slashed); });
  return best;
}

namespace {
std::string_view _base_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}
}  // namespace

bool GitIgnore::matches_entry(std::string_view path, bool is_dir) const {
  long i = last_match(path, _base_name(path), is_dir, {});
  return i >= 0 && !patterns_[static_cast<std::size_t>(i)].negative;
}

bool GitIgnore::matches_entry_plain(std::string_view path, bool is_dir) const {
  long i = last_match_plain(path, _base_name(path), is_dir, {});
  return i >= 0 && !patterns_[static_cast<std::size_t>(i)].negative;
}

bool GitIgnore::matches(std::string_view path) const {
  if (patterns_.empty()) return false;
  bool is_dir = !path.empty() && path.back() == '/';
  std::string_view slashed = is_dir ? path : std::string_view();
  if (is_dir) path.remove_suffix(1);
  // A folder above the path that is ignored ignores the path.
  for (std::size_t pos = path.find('/'); pos != std::string_view::npos; pos = path.find('/', pos + 1)) {
    if (pos == 0) continue;
    if (matches_entry(path.substr(0, pos), true)) return true;
  }
  long i = last_match(path, _base_name(path), is_dir, slashed);
  return i >= 0 && !patterns_[static_cast<std::size_t>(i)].negative;
}

}  // namespace zemble::support
