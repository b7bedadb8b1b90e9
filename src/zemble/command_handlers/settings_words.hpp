#pragma once
// Words of the settings commands (/building, /testing, /linting, ...). Their arguments are shell
// commands, so a phrase typed in double quotes must arrive as one word; goal texts and the other
// commands keep the plain white-space split of utils::parse_command.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemble::command_handlers {

// Splits `text` at runs of white space. A word that starts with `"` runs to the first `"` that is
// followed by white space or the end, and is one element without the two quotes (so `""` is an
// empty element). A `"` with no such partner, or one inside a word, is an ordinary character.
std::vector<std::string> split_settings_words(std::string_view text);

// The text after the first word of a typed command line, as typed, stripped ("" for none).
std::string text_after_command(std::string_view line);

// The handlers' working list: every word stripped of surrounding white space, empty ones kept;
// no list gives an empty list.
std::vector<std::string> prepare_words(const std::optional<std::vector<std::string>>& words);

// A stored command as the status lines show it: stripped text, the empty text for a value whose
// truth value is false, and the JSON form of a hand-edited value that is no text.
std::string shown_command(const nlohmann::ordered_json& value);

}  // namespace zemble::command_handlers
