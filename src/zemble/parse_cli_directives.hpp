#pragma once
// Goal directives given on the command line: "--name" for a switch, "--name=value" or
// "--name value" for a directive with a value, one option per pattern for pattern directives.
// Driven by a directive table such as env::CLI_DIRECTIVES. Synchronous, stateless, any thread.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zemble {

// The directives among `argv` (the command-line tokens after the program name) as a new map from
// issue key to value, holding only the flags that occur: true/false for a switch, a list of texts
// for a repeatable flag, the member name ("MORE", "GEMINI") for "thinking" and "llm-family", the
// text for any other flag. `cli_spec` maps a flag name (without "--") to an entry with optional
// "issue_key", "accept_value" and "repeatable"; a flag with no entry (or a null one), single-dash
// tokens and plain words are skipped. `parser` is accepted for the entry's sake and not used.
// Throws std::invalid_argument with the user-facing message at the first bad token.
nlohmann::ordered_json parse_cli_directives(const std::vector<std::string>& argv,
                                            const nlohmann::ordered_json& cli_spec,
                                            const void* parser = nullptr);

// `argv` without the tokens parse_cli_directives takes as directives (a known flag and, in the
// separate form, its value), in order, so the rest can go to the program's own option parser.
// Call it after parse_cli_directives succeeded on the same tokens.
std::vector<std::string> strip_cli_directives(const std::vector<std::string>& argv,
                                              const nlohmann::ordered_json& cli_spec);

// Throws std::invalid_argument when `value` cannot be one pattern of a repeatable flag: empty or
// blank ("Invalid pattern: pattern must be a non-empty string"), or holding a comma.
void validate_glob_pattern(const std::string& value);

}  // namespace zemble
