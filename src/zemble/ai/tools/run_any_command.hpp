#pragma once
// The shell tool that may ask the user: a command the shell policy refuses is shown with the
// model's reason, and the user allows every command for the goal (Y), grants this one for the
// goal (G), denies it (D) or denies it with a reason for the model (R). Loop thread only.
#include <set>
#include <string>

#include "zemble/support/task.hpp"

namespace zemble::ai::tools {

// The commands granted with (G), keyed by utils::canonicalize_command. A grant holds for the goal
// it was given in: the goal is told by a marker kept in its issue record, which the goal driver
// replaces whole for every goal.
class ApprovalCache {
 public:
  // Whether `key` was granted in the current goal.
  bool contains(const std::string& key) const;
  // Grants `key` for the current goal (forgetting the grants of any earlier goal).
  void add(const std::string& key);

 private:
  std::string goal_;
  std::set<std::string> keys_;
};

ApprovalCache& RUN_ANY_COMMAND_APPROVAL_CACHE();

// `command` as the permission prompt shows it: control characters, bidirectional and invisible
// format characters written as escapes, so that what the user approves reads as what runs.
std::string visible_command(const std::string& command);

// What the user's rules or answer allow for one command the model wrote.
struct CommandPermission {
  bool allowed = false;
  bool confined = false;  // allowed by the shell policy alone: run it confined
  std::string refusal;    // when refused: the text for the model ("BLOCKED: ...", the denial)
};
// The judgement run_any_command makes before it runs `command` (exactly that text): allowed under
// yolo, a grant for this goal or the shell policy; refused in full-auto; otherwise the user is
// asked with the permission prompt (Y/G/D/R, with `reason` shown). Throws when the user must be
// asked and there is no terminal application; Cancelled passes.
Awaitable<CommandPermission> ask_command_permission(std::string command, std::string reason);

// The tool: the run record as JSON text, or the refusal/failure record. Never throws but
// Cancelled (the user's reset while the prompt waits passes through).
Awaitable<std::string> run_any_command(std::string command, std::string reason);

}  // namespace zemble::ai::tools
