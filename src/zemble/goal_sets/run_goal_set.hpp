#pragma once
// Runs the open goals of a goal set one after another through the goal driver, stopping at the
// first that does not succeed, and ticks each success in the set's file at once.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "zemble/enums.hpp"
#include "zemble/support/task.hpp"

namespace zemble {

// `goals` is a goal-set record (as read_goal_set returns, or an epic record with "text"); it is
// validated first (GoalValidationError reaches the caller). `filename`, when given, is the file
// the set came from; each success is ticked there. Does not give the prompt back.
Awaitable<EpicIterationStatus> run_goal_set(nlohmann::ordered_json goals,
                                            std::optional<std::filesystem::path> filename = std::nullopt);

// The status line a ticked goal gets under its marker.
inline constexpr const char* _CANONICAL_COMPLETION_LINE = " - [X] **Complete**";

// Ticks the goals whose GOAL markers have the given 0-based ordinals in the goal-set file: each
// gets a ticked status line directly under its marker; every other byte stays. The file is
// replaced in one step, and only when a line changed. Never throws: a file that cannot be read or
// written is logged as a warning. Blocking.
void _update_completion_file(const std::filesystem::path& filename,
                             const std::vector<long long>& source_goal_ordinals);

}  // namespace zemble
