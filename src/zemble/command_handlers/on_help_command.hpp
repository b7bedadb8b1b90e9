#pragma once
// /help: the full help listing, or one command's help text from the README's command reference.
#include <optional>
#include <string>

namespace zemble::command_handlers {

// Without a target (or an empty one) prints the full listing. With one, the name is trimmed, its
// leading "/" characters dropped, lower-cased and given one "/"; its reference text is printed as
// Markdown, or a red "not recognized" line when the reference has none. Runs on the loop, changes
// nothing, leaves the prompt as it was.
void on_help_command(const std::optional<std::string>& target_command = std::nullopt);

}  // namespace zemble::command_handlers
