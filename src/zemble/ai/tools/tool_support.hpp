#pragma once
// What the tool registry and the shell tools share: the shell command policy, the two vendor shapes
// of the tool list, and the JSON texts that answer a shell tool call. Pure and synchronous; any
// thread.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace zemble::ai::tools {

using Json = nlohmann::ordered_json;

// (blocked, message): message is set exactly when blocked, and begins "BLOCKED: ".
using CommandVerdict = std::pair<bool, std::optional<std::string>>;

// Whether the model may run `command` on its own: read-only inspection programs, the project's own
// lint/test/build commands from `project_config` (.zemblerc; null or empty means none), and the
// allowed test/lint/syntax-check patterns. The whole command line is judged: every command between
// separators and pipes must be allowed, its program word a bare allowed name or exactly a name a
// pattern spells; redirections, substitutions, `$` expansions, control characters, words naming
// zemble's settings file or logs folder, and options that write files or start programs are
// refused; a line that cannot be parsed is refused.
// Throws std::invalid_argument when `project_config` is neither empty nor an object, or a section
// of it is not an object, or a configured command is not text.
CommandVerdict is_command_blocked(const std::optional<std::string>& command,
                                  const Json& project_config = nullptr);

// The flat (Responses-style) shape: each schema copied with "type": "function" put first.
Json openai_shim(const Json& tool_schemas);
// The nested (chat-completions) shape: {"type": "function", "function": schema copy} per schema.
Json generic_shim(const Json& tool_schemas);

// The shell runner's record as JSON text indented by two spaces, keys in record order, ASCII only.
std::string process_shell_output(const Json& output);
// The record {command, stdout: "", stderr: err_msg, returncode: null, error: true} as such text.
std::string shell_error(const std::string& command, const std::string& err_msg);
// A call argument's plain text form for the "[TOOL] ..." log lines: text as is, True/False, None,
// numbers as Python prints them, lists and records as one-line JSON.
std::string plain_text(const Json& value);

}  // namespace zemble::ai::tools
