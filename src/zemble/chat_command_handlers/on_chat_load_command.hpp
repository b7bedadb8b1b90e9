#pragma once
// /load in chat mode: makes a saved transcript the current conversation.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "zemble/support/task.hpp"

namespace zemble::chat_command_handlers {

using Json = nlohmann::ordered_json;

// Reads the transcript `filename` from the project's hidden folder (".md" tried for a name without
// extension) and replaces both chat logs with its messages, the model's log behind a fresh system
// message. Names that lead outside the hidden folder, also through links, are refused. Waits for
// an answer that is being computed before it replaces the logs. Every outcome is printed; nothing
// is raised but Cancelled. Runs as a background task on the loop.
Awaitable<void> on_chat_load_command(std::optional<std::string> filename = std::nullopt);

// Exposed for tests.
// The messages of a transcript text, split at its "### User|Zemble|Assistant" heading lines (any
// letter case); text before the first heading and headings without text are dropped.
Json _parse_transcript(const std::string& content);

}  // namespace zemble::chat_command_handlers
