#pragma once
// What the model is told about its tools: the schemas of the 13 tools, the status text shown while
// each runs, and the data of the shell command policy (time-out, allowed programs, allowed
// patterns). Every table is built once, on first use, and never changes; any thread may read it.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zemble::ai::tools {

using Json = nlohmann::ordered_json;

// The operating system's and the shell's names, taken once from utils::detect_environment.
const std::string& ENV_OS();
const std::string& ENV_SHELL();

// The 13 tool schemas in the order they are offered: each {"name", "description", "parameters",
// ["strict"]}. Consumers that reshape a schema work on copies.
const Json& TOOL_SCHEMAS();

// Tool name to status-text template ({file}, {folder}, {cmd}, {query}, {url}); std::nullopt for the
// two tools without one. Holds exactly the names of TOOL_SCHEMAS, in that order.
using ToolActionMap = std::vector<std::pair<std::string, std::optional<std::string>>>;
const ToolActionMap& TOOL_ACTION_MAP();
// The template of `tool_name`, or std::nullopt when it has none or is unknown.
std::optional<std::string> tool_action(const std::string& tool_name);

// Seconds both shell tools give the shell runner for one command.
inline constexpr int SHELL_TIMEOUT = 300;
// Bytes of stdout and of stderr each that the shell tools keep of one command.
inline constexpr std::size_t SHELL_OUTPUT_LIMIT = 1 << 20;

// Program names a shell segment may start with whatever its arguments (subject to the policy's
// option rules). Membership is exact and case-sensitive.
const std::vector<std::string>& ALLOWED_SHELL_COMMANDS();
// The allowed command patterns (PCRE2 syntax), matched case-insensitively from the start of a
// segment's text.
const std::vector<std::string>& ALLOWED_SHELL_PATTERNS();

// Pattern fragments spliced into ALLOWED_SHELL_PATTERNS.
extern const char* const SAFE_GLOBALS;
extern const char* const SAFE_PATH;
extern const char* const PYTHON_EXECUTABLE;

}  // namespace zemble::ai::tools
