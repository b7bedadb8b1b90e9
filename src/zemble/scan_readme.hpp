#pragma once
// The command reference: the help text of each slash-command, read at start-up from the
// "## Command Reference" section of the program's README.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "zemble/support/task.hpp"

namespace zemble {

// Command word as written in its "### /word" heading (letter case kept) -> its help text (Markdown,
// trimmed), in first-seen order. nullopt when the README has no command reference section; an empty
// record when the section holds no command heading. Pure.
std::optional<nlohmann::ordered_json> parse_command_reference(std::string_view readme);

// Downloads the README (utils::download_readme) and parses it. When the section was found, stores
// the record in the session record's command_ref (also when empty) and returns it; otherwise
// returns an empty record and leaves command_ref alone. Problems go to the application log only.
// Loop thread; download errors propagate.
Awaitable<nlohmann::ordered_json> scan_readme();

}  // namespace zemble
