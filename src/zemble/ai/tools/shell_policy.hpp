#pragma once
// Reading a shell command line the way `sh -c` will: words with their quoting removed, the
// operators that separate commands, and the constructs the policy refuses outright. Private to the
// tool registry (tool_support and the shell tools); pure functions, any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemble::ai::tools::shell_policy {

// Shell-style words without operators: quotes and escapes removed, `;`, `|`, `&`, `$`... kept as
// ordinary characters. std::nullopt when the text ends inside quotes or after an escaping
// backslash.
std::optional<std::vector<std::string>> split_words(std::string_view text);

struct Word {
  std::string text;                // quoting removed
  bool leading_expansion = false;  // starts with an unquoted wildcard/brace or a `$` expansion
  bool has_expansion = false;      // holds an unquoted wildcard/brace or a `$` expansion anywhere
};

// One simple command: the words between two command separators.
using Segment = std::vector<Word>;

struct CommandLine {
  std::vector<Segment> segments;
  bool has_operators = false;  // any separator, pipe, grouping or `<` was seen
  // Set when the line holds something the policy never allows (the refusal message), or cannot be
  // read; `segments` is then incomplete.
  std::optional<std::string> refusal;
};

// Splits `text` at every unquoted separator the shell knows (`;`, `&`, `|`, `&&`, `||`, `(`, `)`,
// line breaks), whether or not blanks surround it, and refuses command substitution, `$'...'`
// quoting, process substitution and here-documents.
CommandLine parse_command_line(std::string_view text);

// The refusal message for one allowed segment whose options would make the program run another
// program or write files, or std::nullopt when its arguments are harmless.
std::optional<std::string> option_refusal(const Segment& segment);

}  // namespace zemble::ai::tools::shell_policy
