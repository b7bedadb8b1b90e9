#pragma once
// The pattern_replace tool: rewrites a project file by a regular expression. Patterns and
// replacement templates are read in the Python-style dialect the model writes (flags such as (?i)
// at the start, (?P<name>...), \g<name> and \1 in templates) and run on PCRE2 with match, depth
// and heap limits.
#include <cstddef>
#include <stdexcept>
#include <string>

namespace zemble::ai::tools {

// Replaces every match of `regex_pattern` in project file `filepath` by `replace_string` and
// writes the file back. Returns "Successfully performed N replacements in '<path>'.", the
// no-match text, "Error: File not found at '<path>'", "Error: Invalid regular expression
// pattern: ..." or "An error occurred during find and replace in '<path>': ..."; never throws.
// Blocking: runs on a worker thread.
std::string pattern_replace(const std::string& filepath, const std::string& regex_pattern,
                            const std::string& replace_string);

// A pattern or template that the engine refuses; what() names the fault and its position.
struct PatternError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Substitution {
  std::string text;
  std::size_t count = 0;
};

// Replaces all non-overlapping matches, leftmost first, empty matches included (also right after
// a non-empty one). Throws PatternError for a faulty pattern or template (analysed before any
// matching), std::runtime_error for an unknown group name or an exceeded engine limit.
Substitution substitute_all(const std::string& pattern, const std::string& replacement, const std::string& text);

}  // namespace zemble::ai::tools
