#pragma once
// /save in chat mode: writes the conversation the user has seen as a transcript.
#include <optional>
#include <string>

namespace zemble::chat_command_handlers {

// Checks the name (letters, digits, "_", "-", "."; not "." or ".."; not one of the files the
// program keeps in its hidden folder) and that there is a conversation, then starts the transcript
// writer on a copy of the visible chat log. Returns at once; the writer reports. Loop thread.
void on_chat_save_command(std::optional<std::string> filename = std::nullopt);

// Exposed for tests.
bool _is_valid_filename(const std::string& filename);
// True when a transcript saved as `filename` would replace a file the program keeps itself.
bool _is_reserved_filename(const std::string& filename);

}  // namespace zemble::chat_command_handlers
