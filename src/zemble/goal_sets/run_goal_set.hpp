#pragma once
// Runs the open goals of a goal set one after another through the goal driver, stopping at the
// first that does not succeed, and ticks each success in the set's file at once.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "zemble/enums.hpp"
#include "zemble/support/task.hpp"

namespace zemble {

// `goals` is a goal-set record (as read_goal_set returns, or an epic record with "text"); it is
// validated first (GoalValidationError reaches the caller). `filename`, when given, is the file
// the set came from; each success is ticked there. Does not give the prompt back.
Awaitable<EpicIterationStatus> run_goal_set(nlohmann::ordered_json goals,
                                            std::optional<std::filesystem::path> filename = std::nullopt);

}  // namespace zemble
