#pragma once
// Operations most modules call: output, the prompt, background tasks, shell commands, paths.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zemble/support/task.hpp"
#include "zemble/tui/styled_text.hpp"

namespace zemble::utils {

using Json = nlohmann::ordered_json;

// Prints `text` with a style name ("default", "red", "green", "yellow", "white", "blue", "bold",
// "underline", "bold underline", "bold green", "markdown", or "link <address>") through the terminal
// application. With no application (tests, before start-up) the output is kept for
// take_unprinted_output(). Loop thread only.
void cout(const tui::StyledText& text, const std::string& style = "default");
void cout(const std::string& text, const std::string& style = "default");
struct PrintedOutput {
  tui::StyledText text;
  std::string style;
};
// Output printed while no terminal application existed, oldest first; clears the buffer.
std::vector<PrintedOutput> take_unprinted_output();

// Gives the prompt back: input mode COMMAND and the input enabled.
void receive_command();

// The terminal application installs these when it starts; without them cout buffers its output
// and receive_command only sets the input mode.
struct UiHooks {
  std::function<void(const tui::StyledText&, const std::string&)> print;
  std::function<void()> receive_command;
};
void set_ui_hooks(UiHooks hooks);

// Starts `work` as a named task on the loop without awaiting it.
Task background_task(Awaitable<void> work, std::string name = "background");

// Runs command text through the shell in the project root. Never throws for a failing command;
// the record has "command", "stdout", "stderr", "returncode", "error", "timed_out".
Awaitable<Json> run_shell_command(std::string command, std::optional<double> timeout = std::nullopt);

// The absolute path of project-relative `rel` under project_root; throws ZembleError when it leaves
// the project root (symbolic links resolved).
std::filesystem::path resolve_abs_path(const std::string& rel);

}  // namespace zemble::utils
