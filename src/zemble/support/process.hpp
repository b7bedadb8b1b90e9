#pragma once
// Runs child processes off the loop: an argument list, or command text through `sh -c`. Output is
// captured (invalid UTF-8 replaced). A time-out kills the whole process group. Cancelling the awaiting
// task kills the process group too, then raises Cancelled.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble {

// Landlock confinement of a child: it may read and execute everywhere, but write only beneath
// `writable`, and never to `protected_paths` even where they lie beneath a writable folder (a
// writable folder holding one is then granted child by child, the protected ones left out, so that
// no new entry can be made directly in it).
struct Confinement {
  std::vector<std::filesystem::path> writable;
  std::vector<std::filesystem::path> protected_paths;
};

struct ProcessOptions {
  std::optional<std::filesystem::path> cwd;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> stdin_data;  // closed (empty) when not given
  // Replaces the inherited environment ("NAME=value" entries) when set; extra_env applies on top.
  std::optional<std::vector<std::string>> environment;
  std::vector<std::pair<std::string, std::string>> extra_env;
  // Confines the child (in a session of its own, without a controlling terminal). Off by default:
  // only commands that run for the model without asking are confined, never those the user
  // configured or approved. Where the kernel lacks Landlock the child runs unconfined, logged once.
  std::optional<Confinement> confine;
  // Bytes kept of each of stdout and stderr; the rest is read and dropped, so that a chatty child
  // neither blocks nor fills memory.
  std::optional<std::size_t> output_limit;
};

struct ProcessResult {
  std::string stdout_text;
  std::string stderr_text;
  // The exit status when the process exited; -N when killed by signal N. Never 0 unless the
  // command really ran and exited 0.
  int returncode = -1;
  bool timed_out = false;
  bool stdout_truncated = false;  // output_limit cut the stream
  bool stderr_truncated = false;
  // Set when the command did not run (not found, cannot start) or timed out.
  std::optional<std::string> error;
  bool ok() const { return !error && returncode == 0; }
};

// The environment for a command run on the model's behalf: this process's environment without
// zemble's own settings and keys (every ZEMBLE_* variable) and without any variable whose value
// holds one of `secrets` (values read from the user settings file, such as tokens; values shorter
// than 8 characters are ignored). Git is told to use only repositories it finds through a `.git`
// entry, never a bare repository the model could have laid out in the project as plain files.
std::vector<std::string> model_command_environment(const std::vector<std::string>& secrets = {});

// The confinement of commands that run for the model without asking: writes only beneath the
// project root, the temporary folder and the user's cache folder; the user settings file and
// zemble's folder in the home folder stay protected.
Confinement model_confinement(const std::filesystem::path& project_root);

// The Landlock ABI version this kernel offers; 0 when it offers none.
int landlock_abi();

// Blocking: runs `argv` (argv[0] looked up on PATH). For worker threads.
ProcessResult run_process_blocking(const std::vector<std::string>& argv, const ProcessOptions& opts = {},
                                   std::stop_token stop = {});
// Awaitable on the loop; the process runs in a worker.
Awaitable<ProcessResult> run_process(std::vector<std::string> argv, ProcessOptions opts = {});
// `sh -c <command>`.
Awaitable<ProcessResult> run_shell(std::string command, ProcessOptions opts = {});

}  // namespace zemble
