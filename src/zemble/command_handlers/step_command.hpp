#pragma once
// The shared course of /building and /testing: one block {enabled, command} of the project
// configuration, shown, switched, set and cleared. Private to those two handlers.
#include <optional>
#include <string>
#include <vector>

namespace zemble::command_handlers {

struct StepCommand {
  const char* key;      // "building": the configuration block
  const char* title;    // "Building": status heading and confirmations
  const char* example;  // "build command": the usage line's placeholder
};

// Runs one command on the block named by `step`. Loop thread; failures of the configuration store
// propagate, a failed save is reported by the store alone.
void run_step_command(const StepCommand& step, const std::optional<std::vector<std::string>>& args);

}  // namespace zemble::command_handlers
