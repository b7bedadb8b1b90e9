#pragma once
// Test-command detection: the model looks through the project with read-only tools and allowed
// probes and names the single most likely command that runs the project's tests. Loop thread,
// inside the goal task.
#include <optional>
#include <string>

#include "zemble/support/task.hpp"

namespace zemble::execution {

// The detected command exactly as the model gave it, or nullopt when the model found none (its
// answer holds "NONE" in any letter case) or gave no text. The command is shown to the user and
// judged as run_any_command judges a command before it is returned: nullopt when it is refused
// (in full-auto without asking; the refusal is logged). Errors of ask_llm reach the caller.
Awaitable<std::optional<std::string>> detect_test_command();

namespace detection {
Awaitable<std::string> _build_prompt();
// True when the answer means "no command": "NONE" anywhere in its upper-cased text.
bool _means_none(const std::string& answer);
}  // namespace detection

}  // namespace zemble::execution
