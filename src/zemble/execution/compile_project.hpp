#pragma once
// The build stage: runs the project's configured build command and, when the build fails, lets
// the model repair it. Prints its outcome. Loop thread, inside the goal task.
#include <nlohmann/json.hpp>
#include <string>

#include "zemble/support/task.hpp"

namespace zemble::execution {

// Builds the project with the building command (trimmed). A model that answers "SUCCESS" is
// believed only when the build, run again, exits with 0. Errors of ask_llm and of the folder tree
// reach the caller; a failing build never raises.
Awaitable<void> compile_project();

namespace build {
inline constexpr int MAX_ATTEMPTS = 5;
Awaitable<std::string> _build_prompt(std::string build_cmd, nlohmann::ordered_json result);
}  // namespace build

}  // namespace zemble::execution
