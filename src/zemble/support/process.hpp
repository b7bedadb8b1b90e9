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

struct ProcessOptions {
  std::optional<std::filesystem::path> cwd;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> stdin_data;  // closed (empty) when not given
  std::vector<std::pair<std::string, std::string>> extra_env;
};

struct ProcessResult {
  std::string stdout_text;
  std::string stderr_text;
  // The exit status when the process exited; -N when killed by signal N. Never 0 unless the
  // command really ran and exited 0.
  int returncode = -1;
  bool timed_out = false;
  // Set when the command did not run (not found, cannot start) or timed out.
  std::optional<std::string> error;
  bool ok() const { return !error && returncode == 0; }
};

// Blocking: runs `argv` (argv[0] looked up on PATH). For worker threads.
ProcessResult run_process_blocking(const std::vector<std::string>& argv, const ProcessOptions& opts = {},
                                   std::stop_token stop = {});
// Awaitable on the loop; the process runs in a worker.
Awaitable<ProcessResult> run_process(std::vector<std::string> argv, ProcessOptions opts = {});
// `sh -c <command>`.
Awaitable<ProcessResult> run_shell(std::string command, ProcessOptions opts = {});

}  // namespace zemble
