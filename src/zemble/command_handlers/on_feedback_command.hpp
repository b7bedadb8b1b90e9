#pragma once
// /feedback: a signed-in user's free text, stored in the document store's "feedback" collection.
#include <string>

#include "zemble/support/task.hpp"

namespace zemble::command_handlers {

// The longest feedback text kept, in characters (code points).
inline constexpr std::size_t FEEDBACK_MAX_CHARACTERS = 5000;

// `text` cut to its first `max_chars` code points; never splits a UTF-8 sequence (invalid bytes
// are replaced first).
std::string cut_to_characters(const std::string& text, std::size_t max_chars);

// Asks for the text (waiting-for-text mode), stores it with the user's e-mail, id and time, and
// reports the outcome; the reset while waiting ends it quietly. Gives the prompt back on every way
// out once it has asked. The text itself is never logged. Runs as a task on the loop.
Awaitable<void> on_feedback_command();

}  // namespace zemble::command_handlers
