#pragma once
// /read-goal-set <file>: runs the open goals of a goal-set file inside the project, one after
// another, ticking each in the file as it succeeds.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble::command_handlers {

// Loads the named goal set (a bare name is looked up in the project's hidden directory; ".md" is
// tried when a name without a suffix is missing) and runs it as the goal-iteration task. Records
// its own work in WorkflowState::current_read_goal_set_task and the run in
// current_goals_iteration_task, and clears each on the way out while it still holds that task.
// Reports every failure in the output area; a reset ends it quietly. Gives the prompt back.
Awaitable<void> on_read_goal_set_command(
    std::optional<std::vector<std::string>> params = std::nullopt);

// True for an absolute path by this host's rules or by Windows rules ("C:\x", "C:/x",
// "\\srv\share\x").
bool _is_absolute_path(const std::string& path_text);
// The goal-set file `path_text` names, absolute with links resolved (it need not exist). Throws
// std::invalid_argument "absolute paths are not permitted" or "the path must remain within the
// project root". Any thread.
std::filesystem::path _resolve_goal_file(const std::string& path_text);
// (resolved file, validated goal set); a missing file without a suffix is tried again with ".md".
// Passes on the errors of resolving, reading and validating. Blocking.
std::pair<std::filesystem::path, nlohmann::ordered_json> _load_goal_file(
    const std::string& path_text);

}  // namespace zemble::command_handlers
