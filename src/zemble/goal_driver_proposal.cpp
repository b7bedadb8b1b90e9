// Proposal review and acceptance, and subtask planning.
#include <cmath>

#include "zemble/codebase.hpp"
#include "zemble/env.hpp"
#include "zemble/goal_driver_impl.hpp"

namespace zemble::goal_driver {
namespace {

using detail::banner;
using detail::issue;
using detail::stage;

// Gives an empty string when "text" is missing or is not a string.
std::string text_or_empty(const Json& proposal) {
  auto it = proposal.find("text");
  return it != proposal.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Gives null when the proposal has no estimate.
Json dev_time_of(const Json& proposal) { return proposal.value("dev_time", Json(nullptr)); }

// Shows the proposal and its list of files to delete, then saves its text as the last proposal.
// The proposal must have a string "text", or at() throws.
void show_proposal(const Json& proposal, const std::string& heading, const std::string& style) {
  utils::cout(heading, style);
  utils::cout("---\n\n" + py::strip(proposal.at("text").get<std::string>()) + "\n\n---", "markdown");
  // Deletions are the one change the user cannot see in the plan's prose; list them before acceptance.
  const Json removals = detail::list_or_empty(proposal, "remove_files");
  if (!removals.empty()) {
    utils::cout("\nFiles this proposal will delete:", "yellow");
    for (const Json& p : removals) utils::cout("  - " + p.get<std::string>(), "red");
  }
  utils::save_last_proposal(text_or_empty(proposal));
}

// Replaces the goal with text the user edits, clears the clarification history, picks files again
// and asks suggest_solution for a fresh proposal. The old proposal's text is not passed to it,
// only its dev_time.
Awaitable<Json> edit_goal_and_regenerate(const Json& current) {
  utils::cout("\nPlease edit the goal (Ctrl+S/Ctrl+Enter to submit, Ctrl+R to reset):");
  get_workflow_state().input_mode = InputMode::WAITING_FOR_GOAL;
  if (goal_ui().enable_input) goal_ui().enable_input("");
  try {
    const Json offered = issue().contains("clarified_goal") ? issue()["clarified_goal"] : issue().value("goal", Json(""));
    // Prefilling fails, with an error that is logged, when there is no input box; the user can
    // still type the goal.
    if (goal_ui().set_input_text) goal_ui().set_input_text(offered.is_string() ? offered.get<std::string>() : "");
  } catch (const std::exception& e) {
    detail::log()->error("Could not prefill input field: {}", e.what());
  }
  const std::string edited = co_await stage(goal_ui().wait_for_input, "wait_for_input")();
  issue()["clarified_goal"] = edited;
  issue()["clarification"] = Json::array();
  get_workflow_state().last_goal = edited;
  utils::cout("\nUpdated goal:\n", "green");
  utils::cout("---\n\n" + py::strip(edited) + "\n\n---", "markdown");
  utils::save_last_goal(edited);
  detail::log()->debug("Inline goal edit detected; regenerating proposal");
  co_await run_pick_files();
  banner("Updating the solution");
  Json next = co_await stage(goal_stages().suggest_solution, "suggest_solution")(std::nullopt, std::nullopt,
                                                                                  dev_time_of(current));
  show_proposal(next, "\nHere's the revised proposal:\n", "green");
  co_return next;
}

// Regenerates from the current proposal's text plus the user's feedback. The current proposal's
// dev_time is kept as the estimate.
Awaitable<Json> feedback_and_regenerate(const Json& current) {
  utils::cout(
      "\nPlease provide feedback on the proposed implementation plan. If your feedback contradicts the goal, the "
      "goal takes priority. (Ctrl+S/Ctrl+Enter to submit, Ctrl+R to reset):");
  get_workflow_state().input_mode = InputMode::WAITING_FOR_TEXT;
  if (goal_ui().enable_input) goal_ui().enable_input("Enter your feedback (Ctrl+S/Ctrl+Enter to submit)");
  const std::string feedback = co_await stage(goal_ui().wait_for_input, "wait_for_input")();
  utils::cout("\nFeedback:", "bold");
  utils::cout(feedback, "blue");
  banner("Updating the solution");
  Json next = co_await stage(goal_stages().suggest_solution, "suggest_solution")(text_or_empty(current), feedback,
                                                                                  dev_time_of(current));
  show_proposal(next, "\nHere's a revised proposal:\n", "bold");
  co_return next;
}

}  // namespace

// Only a finite JSON number gives hours. A numeric string such as "3", NaN or infinity gives
// nullopt.
std::optional<double> _dev_time_hours(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double hours = value.get<double>();
  if (!std::isfinite(hours)) return std::nullopt;
  return hours;
}

// Stores the proposal and its dev_time in the issue. The issue's file list becomes the issue's
// current files plus the proposal's files to modify, read for context and remove, passed through
// filter_selections.
void _accept_proposal(const Json& proposal) {
  Json& i = issue();
  i["proposal"] = proposal;
  i["dev_time"] = proposal.value("dev_time", Json(nullptr));
  std::vector<std::string> files;
  for (const Json& f : detail::list_or_empty(i, "files")) files.push_back(f.get<std::string>());
  for (const char* key : {"modify_files", "context_files", "remove_files"})
    for (const Json& f : detail::list_or_empty(proposal, key)) files.push_back(f.get<std::string>());
  i["files"] = filter_selections(files);
}

// Shows a first proposal, then either accepts it at once or asks until the user picks Y. Each G or
// P replaces the proposal on screen with the regenerated one, and Y accepts whichever proposal is
// current. The input mode ends as COMMAND.
Awaitable<void> run_suggest_solution(bool auto_accept) {
  banner("Working on a solution");
  Json proposal = co_await stage(goal_stages().suggest_solution, "suggest_solution")(std::nullopt, std::nullopt,
                                                                                      Json(nullptr));
  show_proposal(proposal, "\nHere's the proposed implementation:\n", "bold");
  if (auto_accept) {
    utils::cout("\nProposal auto-accepted in #full-auto mode.", "yellow");
    _accept_proposal(proposal);
    get_workflow_state().input_mode = InputMode::COMMAND;
    co_return;
  }
  for (;;) {
    utils::cout("\nDo you accept the proposal?");
    utils::cout("  (Y) Proceed with writing code", "green");
    utils::cout("  (G) Edit the goal and regenerate", "yellow");
    utils::cout("  (P) Feedback on proposal and regenerate", "yellow");
    utils::cout("      (If they conflict, goal overrides feedback)", "white");
    utils::cout("\nCtrl+R to reset.", "white");
    std::vector<std::string> keys = {"y", "g", "p"};
    const std::string key = co_await stage(goal_ui().get_choice, "get_choice")(std::move(keys));
    if (key == "y") {
      _accept_proposal(proposal);
      break;
    }
    if (key == "g") {
      proposal = co_await edit_goal_and_regenerate(proposal);
    } else if (key == "p") {
      proposal = co_await feedback_and_regenerate(proposal);
    } else {
      utils::cout("\nInvalid input. Please enter 'Y', 'G' or 'P'.", "red");
    }
  }
  get_workflow_state().input_mode = InputMode::COMMAND;
}

// Plans subtasks only when the "proposal" flag is set and dev_time is a finite number strictly
// above env::SUBTASKS_TRANSITION_TIME; an estimate equal to it plans nothing.
Awaitable<void> run_plan_subtasks() {
  if (!detail::flag("proposal")) co_return;
  const auto it = issue().find("dev_time");
  if (it == issue().end() || it->is_null()) co_return;
  const std::optional<double> hours = _dev_time_hours(*it);
  if (!hours) {
    detail::log()->warn("Ignoring a developer-time estimate that is not a number: {}", py::dumps(*it));
    co_return;
  }
  if (*hours <= env::SUBTASKS_TRANSITION_TIME) co_return;
  // The exception is kept so a cancellation can be told apart and thrown again. Any other failure
  // is only logged, and task_sequence then keeps whatever it held before.
  std::exception_ptr failure;
  try {
    banner("Generating subtasks");
    Json tasks = co_await stage(goal_stages().plan_subtasks, "plan_subtasks")();
    issue()["task_sequence"] = std::move(tasks);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && is_cancelled(failure)) std::rethrow_exception(failure);
  if (failure) detail::log_exception("plan_subtasks failed", failure);
}

}  // namespace zemble::goal_driver
