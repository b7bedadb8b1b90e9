#include "zemble/command_handlers/on_epic_command.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "zemble/command_handlers/on_goal_command.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/goal_driver.hpp"
#include "zemble/goal_sets/read_goal_set.hpp"
#include "zemble/goal_sets/run_goal_set.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::command_handlers {
namespace {

using Json = nlohmann::ordered_json;

auto epic_log() { return logger::get_logger("on_epic_command"); }

Awaitable<void> _run_epic_goals(Json goal_set, std::filesystem::path file) {
  auto running = run_goal_set(std::move(goal_set), std::move(file));
  (void)co_await std::move(running);
}

// Asks the user whether to run the new goals; gives the prompt back before asking.
Awaitable<bool> _start_working() {
  WorkflowState& wf = get_workflow_state();
  wf.epic_input_restoration_owned = false;
  utils::receive_command();
  utils::cout("\nWould you like to start working on the newly created goals?");
  utils::cout("  (Y) Start working on these goals", "green");
  utils::cout("  (N) Return to command input", "red");
  std::vector<std::string> keys = {"y", "n"};
  auto choosing = goal_driver::goal_ui().get_choice(std::move(keys));
  const std::string choice = co_await std::move(choosing);
  if (choice != "y") co_return false;
  wf.epic_input_restoration_owned = true;
  goal_driver::goal_ui().disable_input("Working on goals");
  co_return true;
}

// From the epic's text to the end of its goal set; errors and cancellation reach the caller.
// `iteration` receives the goal-set task once it is started.
Awaitable<void> _epic_and_goals(TaskHandle& iteration) {
  auto goal_command = on_goal_command(std::vector<std::string>{}, true);
  co_await std::move(goal_command);
  WorkflowState& wf = get_workflow_state();
  if (wf.goal_status != "success") co_return;
  if (!wf.epic || !wf.epic->is_object() || !wf.epic->contains("goals") || !wf.epic->contains("file")) co_return;
  const std::filesystem::path file = wf.epic->at("file").get<std::string>();
  if (!py::truthy(wf.issue.value("full_auto", Json(false)))) {
    const bool start = co_await _start_working();
    if (!start) co_return;
  }
  Json loaded = read_goal_set(file);
  const Task task = utils::background_task(_run_epic_goals(std::move(loaded), file), "epic goals");
  iteration = task;
  wf.current_goals_iteration_task = task;
  auto waiting = task.wait();
  co_await std::move(waiting);
}

}  // namespace

Awaitable<void> on_epic_command(std::optional<std::vector<std::string>> params) {
  if (params && !params->empty()) {
    utils::cout("\nError: /epic does not accept parameters. Usage: /epic", "red");
    utils::receive_command();
    co_return;
  }
  WorkflowState& wf = get_workflow_state();
  wf.epic_input_restoration_owned = true;
  // An epic entry that ends before the goal driver starts (empty, or reset) must not be read as the
  // previous run's outcome, which would offer (or in full-auto start) the old goal set again.
  wf.goal_status.reset();
  wf.epic.reset();
  TaskHandle iteration;

  std::exception_ptr failure;
  try {
    auto body = _epic_and_goals(iteration);
    co_await std::move(body);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && is_cancelled(failure)) {
    epic_log()->debug("Epic goal iteration was cancelled by the user.");
  } else if (failure) {
    utils::cout("\nAn error occurred during epic goal iteration.", "red");
    epic_log()->error("Unexpected error during epic goal iteration: {}", describe(failure));
  }
  // Only our own task: another command may have stored its own meanwhile.
  if (wf.current_goals_iteration_task == iteration) wf.current_goals_iteration_task.reset();
  if (wf.epic_input_restoration_owned) {
    wf.epic_input_restoration_owned = false;
    utils::receive_command();
  }
}

}  // namespace zemble::command_handlers
