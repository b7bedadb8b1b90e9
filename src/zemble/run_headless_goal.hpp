#pragma once
// The goal file named on the command line, run at start-up without the user typing it: after the
// automatic sign-in, the file's text goes to the goal driver; with --exit the application closes
// when the goal has ended (unless the user reset it) and a one-line outcome goes to standard error.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble {

// Runs SessionRecord::cli_options["goal"] when it is set; does nothing otherwise. Reports every
// failure itself (output area, standard error, root log). Loop thread; started by the start-up
// sequence as an unrecorded background task.
Awaitable<void> run_headless_goal();

// The process exit status a run with a command-line goal (a true cli_options["goal"]) ends with:
// 0 once that goal succeeded, 1 otherwise, also when it never ran. nullopt without such a goal.
std::optional<int> headless_exit_status(const nlohmann::ordered_json& cli_options);

// The lines the run wrote for standard error, oldest first; clears them. They are kept rather than
// written while the full-screen interface owns the terminal; the program's entry prints them once
// the terminal is released.
std::vector<std::string> take_headless_stderr();

}  // namespace zemble
