#pragma once
// Goal directives: the "#name" and "#name(value)" words of a goal text that switch how the goal
// runs. Parses them out of a goal text, removes them from it, and makes them inert in text that a
// model wrote. Synchronous, stateless; any thread (the warnings print through utils::cout, so
// parse_user_input and the process_* functions belong on the loop thread).
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zemble/enums.hpp"

namespace zemble {

// The record a goal text gives, sixteen keys in this order: "goal" (the text without the
// directives that env::GOAL_DIRECTIVE_REGEX matches, trimmed), "full_auto", "commit", "no_commit",
// "thinking" (ThinkingLevel member name, "DEFAULT" when none is valid), "llm_family" (LlmFamily
// member name or null), "focus" (values once each, first seen first), "ignore" (values as found),
// "directives" (every table match as written, in order, repeats kept), "clarify", "no_clarify",
// "yolo", "test", "no_test", "build", "no_build". Prints a yellow warning per invalid #thinking
// and #llm-family value.
nlohmann::ordered_json parse_user_input(const std::string& user_input);

// True when "#" + `directive` occurs anywhere in `text`, in any letter case (no word boundary:
// "#tests" counts for "test").
bool has_directive(std::string_view text, std::string_view directive);

// The values of every "#directive(value)" in `text`, left to right: the text up to the first ")"
// with white space trimmed; empty values are dropped.
std::vector<std::string> extract_patterns(std::string_view text, std::string_view directive);

// The member named by the last valid value (upper-cased); nullopt when none is valid. Each invalid
// value prints "\nInvalid #thinking value: " (or "#llm-family") and the upper-cased value, yellow.
std::optional<ThinkingLevel> process_thinking(const std::vector<std::string>& patterns);
std::optional<LlmFamily> process_llm_family(const std::vector<std::string>& patterns);

// `text` with every match of each pattern among `directives`' values removed (letter case
// ignored), pattern after pattern in record order, trimming the whole text after each. Callers
// pass env::GOAL_DIRECTIVE_REGEX. Throws std::invalid_argument when `directives` is null or holds
// a value that is not a text, and when a pattern does not compile.
std::string strip_all_directives(std::string text, const nlohmann::ordered_json& directives);

// Model-written goal text made unable to switch anything on: the "#" of every directive that the
// flag and value searches above would find (any "#" followed by a directive name, in any letter
// case) becomes the full-width sign "＃" (U+FF03), so "#yolo" reads "＃yolo". The text stays
// readable, and replacing "＃" by "#" undoes it. Logs a warning naming `source` when anything
// changed. Apply it wherever a model's goal text is stored or handed on, before the user's own
// directives are added.
std::string neutralise_directives(std::string_view text, std::string_view source);

// The full-width sign that neutralise_directives puts in place of "#".
inline constexpr const char* NEUTRALISED_HASH = "\xEF\xBC\x83";

}  // namespace zemble
