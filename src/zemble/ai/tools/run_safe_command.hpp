#pragma once
// The shell tool the model uses without asking: the command runs only when the shell policy lets
// it through, confined, with the scrubbed environment, a time-out and capped output. Also the
// runner both shell tools share. Loop thread only.
#include <exception>
#include <string>
#include <vector>

#include "zemble/support/process.hpp"
#include "zemble/support/task.hpp"

namespace zemble::ai::tools {

// The secrets of this session that must not reach a command's environment: the identity and
// refresh tokens and the sign-in token saved in the user settings.
std::vector<std::string> session_secrets();

// How a command runs for the model: in the project root, with the scrubbed environment and capped
// output; `confined` (commands nobody approved) adds the Landlock confinement.
ProcessOptions model_command_options(bool confined);

// Runs `command` (checked or approved already, exactly that text) through the shell with the
// shell tools' time-out, and returns the run record as JSON text. Throws for a command holding a
// NUL character, which the shell would cut short.
Awaitable<std::string> run_model_command(std::string command, bool confined);

// Throws when `command` cannot be split into shell words (an unclosed quote, a trailing
// backslash): such a line is a failure of the call, not a refusal.
void check_shell_words(const std::string& command);

// The answer to a failed call: rethrows Cancelled, else logs the failure of `command` and
// returns the "Error running the command" record.
std::string failed_command(std::exception_ptr failure, const std::string& command);

// The tool: the run record as JSON text, or the refusal/failure record ("Empty command
// received.", the policy's "BLOCKED: ..." message, "Error running the command"). Never throws but
// Cancelled.
Awaitable<std::string> run_safe_command(std::string command);

}  // namespace zemble::ai::tools
