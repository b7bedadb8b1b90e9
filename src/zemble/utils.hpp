#pragma once
// Operations most modules call: output, the prompt, background tasks, shell commands, paths.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zemble/support/process.hpp"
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

// Runs command text through the shell, in the project root unless `opts` names a folder. Never
// throws for a failing command; the record has "command", "stdout", "stderr", "returncode",
// "error", "timed_out". `timeout` (seconds) replaces the time-out of `opts`; a stream cut by
// opts.output_limit ends with a line saying so.
Awaitable<Json> run_shell_command(std::string command, std::optional<double> timeout = std::nullopt,
                                  ProcessOptions opts = {});

// The key under which a granted command is remembered: the trimmed command with each run of
// unquoted blanks made one blank, so that only spellings the shell reads as the same command
// share a key. A line holding a here-document or a substitution keeps its blanks.
std::string canonicalize_command(const std::string& command);

// The absolute path of project-relative `rel` under project_root, resolved link by link (so "x/.."
// never hides a link after it); throws ZembleError when it leaves the project root.
std::filesystem::path resolve_abs_path(const std::string& rel);

// The operating system's name and the command shell's name, as texts (for the shell tools'
// descriptions). Never throws. Defined by the tool registry (ai/tools/tool_specs.cpp).
std::pair<std::string, std::string> detect_environment();

// A typed command line split into its first word (slash included) and the words after it (runs
// of white space separate words). nullopt for a text without words.
struct ParsedCommand {
  std::string command;
  std::vector<std::string> params;
};
std::optional<ParsedCommand> parse_command(const std::string& text);

// `loaded` with every key it has, at every level, plus every key of `defaults` that it lacks; a
// missing key inside a record that both hold is filled in as well. Missing keys follow the loaded
// ones, in the defaults' order.
Json apply_defaults(Json loaded, const Json& defaults);

// True once the project has been initialised (/init wrote its configuration file).
bool is_initialised();
// The developer's hourly rate in dollars: the project configuration's positive dev_rate, else
// env::DEFAULT_DEV_RATE.
double get_dev_rate();
// "2h 5m" for 2.08 hours; "45m" under an hour. Negative and non-finite hours count as 0.
std::string format_hours_to_h_m(double hours);
// True for MIME types of text content ("text/*", JSON, XML, JavaScript, YAML, shell scripts ...);
// parameters such as "; charset=utf-8" are ignored.
bool is_text_mime(const std::string& mime_type);

// The last goal and the last proposal, kept in the project's hidden folder (created when
// missing). Saving reports failures in the log and never throws.
void save_last_goal(const std::string& text);
void save_last_proposal(const std::string& text);
// The saved last goal, or nullopt when there is none or it cannot be read.
std::optional<std::string> load_last_goal();

// One text of the goal's delta records ({filepath, explanation, deleted}) for prompts;
// "No files were modified." for none.
std::string collate_deltas(const Json& deltas);
// One text of question-and-answer records ({question, answer}); prints nothing.
std::string print_clarification(const Json& clarification);

// The text of the project's agent-instructions file (AGENTS.md at `project_root`), or nullopt when
// there is none, it is not a regular file inside the project (links resolved) or it cannot be
// read as UTF-8. Defined in agents_file.cpp.
std::optional<std::string> get_agents_file_contents(const std::filesystem::path& project_root);

// The program's README (Markdown) from env::readme_url(), or an empty text when it cannot be
// fetched (the reason is logged). Loop thread; cancellable.
Awaitable<std::string> download_readme();

}  // namespace zemble::utils
