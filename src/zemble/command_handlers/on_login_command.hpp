#pragma once
// /login: signs the user in through the browser and the login component.
#include <optional>
#include <string>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble::command_handlers {

// Disables the input with "Logging you in", runs the browser sign-in (printing the fallback link
// once the local page answers) and completes the sign-in. Failures are printed in red and never
// raised; the prompt is given back on every way out. `lines` is not read. Run as a background task.
Awaitable<void> on_login_command(std::optional<std::vector<std::string>> lines = std::nullopt);

}  // namespace zemble::command_handlers
