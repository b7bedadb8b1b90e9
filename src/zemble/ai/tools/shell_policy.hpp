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
  bool has_parameter = false;      // holds a `$` expansion, unquoted or in double quotes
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

// A line holding a control character other than tab (NUL, line breaks, escapes...): the refusal
// message, else std::nullopt. The shell would not run what the policy reads.
std::optional<std::string> control_character_refusal(std::string_view text);

// The refusal message for one allowed segment, or std::nullopt when it is harmless: a `$`
// expansion in any word, a word naming zemble's user settings file or logs folder, or options
// that make the program run another program or write files. `changes_directory` tells that the
// line also holds a `cd`, after which a relative path may lead anywhere.
std::optional<std::string> option_refusal(const Segment& segment, bool changes_directory = false);

// The part of an allowed-command pattern that spells the program name (such as
// "(?:npm|yarn|pnpm)(?:\.cmd)?"): the pattern up to its first top-level word boundary, blank or
// end anchor. A segment is allowed by a pattern only when its whole first word matches this part,
// so that `pytest/../../bin/sh` or `pytest-x` never passes for `pytest`.
std::string program_part(std::string_view pattern);

}  // namespace zemble::ai::tools::shell_policy
