#pragma once
// The lint stage: the project's configured check and fix commands, then an LLM repair pass over
// the goal's modified files while errors remain. Prints its outcome. Loop thread, inside the goal
// task.
#include <string>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble::execution {

// Lints the goal's modified files when linting is enabled and has a check command. A model that
// answers "SUCCESS" is believed only when the check, run again, exits with 0. Errors of ask_llm
// reach the caller; failing commands never raise.
Awaitable<void> lint_sources();

namespace lint {
inline constexpr const char* LINTING_PASS_MSG = "\nLinting checks have passed!";
std::string _build_prompt(const std::string& check_cmd, const std::string& fix_cmd,
                          const std::vector<std::string>& modified_files);
}  // namespace lint

}  // namespace zemble::execution
