#pragma once
// /chat [continue]: starts a chat session about the codebase, or carries on the last one.
#include <optional>
#include <string>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble::command_handlers {

// Checks the words after /chat (none, or "continue" in any letter case; anything else prints a red
// usage error and ends), then runs the chat driver until the chat ends. Errors of the chat driver
// pass. Run as a background task on the loop.
Awaitable<void> on_chat_command(std::optional<std::vector<std::string>> command_parts = std::nullopt);

}  // namespace zemble::command_handlers
