// The end of an epic run: the goal set is proposed, reviewed (accept, edit the epic, or feedback),
// given the directives of every goal and written as a goal-set file.
#include <initializer_list>

#include "zemble/directives.hpp"
#include "zemble/goal_driver_impl.hpp"
#include "zemble/goal_sets/write_goal_set.hpp"

namespace zemble::goal_driver {
namespace {

using detail::banner;
using detail::issue;
using detail::stage;

// A missing or non-object epic is replaced by an empty object, so callers can always index into
// the result.
Json& epic_record() {
  std::optional<Json>& epic = get_workflow_state().epic;
  if (!epic || !epic->is_object()) epic = Json::object();
  return *epic;
}

// A record's value shown as text: texts as they are, numbers in their usual form ("3", "2.5").
std::string shown(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) return py::format_float(value.get<double>());
  return py::dumps(value);
}

// Only null takes the fallback; an empty string is shown as it is.
std::string shown_or(const Json& value, const std::string& fallback) {
  return value.is_null() ? fallback : shown(value);
}

// The first of the values that is a non-empty text, else "".
std::string first_text(std::initializer_list<Json> values) {
  for (const Json& v : values)
    if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
  return "";
}

// A missing goals key gives an empty list; a value that is present but not a list throws
// ZembleError.
Json goals_of(const Json& goal_set) {
  Json goals = _get_epic_value(goal_set, "goals", Json::array());
  if (!goals.is_array()) throw ZembleError("The epic goal set has no list of goals.");
  return goals;
}

// Passing no goals and no feedback asks for a fresh set; the feedback path passes both.
Awaitable<Json> propose(std::optional<Json> previous_goals = std::nullopt,
                        std::optional<std::string> feedback = std::nullopt) {
  const auto& suggest = stage(goal_stages().suggest_goals, "suggest_goals");
  auto asking = suggest(std::move(previous_goals), std::move(feedback));
  Json goal_set = co_await std::move(asking);
  co_return goal_set;
}

Awaitable<std::string> wait_for_text() {
  auto waiting = stage(goal_ui().wait_for_input, "wait_for_input")();
  std::string text = co_await std::move(waiting);
  co_return text;
}

}  // namespace

Json _get_epic_value(const Json& item, const std::string& key, const Json& fallback) {
  if (!item.is_object()) return fallback;
  const auto it = item.find(key);
  return it == item.end() ? fallback : *it;
}

// A missing slug shows as "epic-goals", and a missing or null dev_time as "unknown". A goal text
// that is present but not a string throws with its 1-based number, e.g. "Epic goal 2 ...".
void _display_epic_goals(const Json& goal_set) {
  utils::cout("\nGenerated epic goals (" + shown_or(_get_epic_value(goal_set, "slug"), "epic-goals") + "):",
              "bold");
  int number = 0;
  for (const Json& goal : goals_of(goal_set)) {
    ++number;
    const Json text = _get_epic_value(goal, "text", "");
    if (!text.is_string()) throw ZembleError("Epic goal " + std::to_string(number) + " has a text that is not text.");
    utils::cout("\n" + std::to_string(number) + ". " + shown(_get_epic_value(goal, "short_desc", "")), "green");
    utils::cout(py::strip(text.get<std::string>()), "markdown");
    utils::cout("Developer time estimate: " + shown_or(_get_epic_value(goal, "dev_time"), "unknown") + " hours",
                "blue");
  }
}

Awaitable<std::string> _get_epic_feedback() {
  utils::cout("\nPlease provide feedback on the generated goals (Ctrl+S/Ctrl+Enter to submit):");
  // The input mode is set before input is enabled, and enable_input is called only when the UI
  // provides it.
  get_workflow_state().input_mode = InputMode::WAITING_FOR_TEXT;
  if (goal_ui().enable_input) goal_ui().enable_input("Enter your feedback (Ctrl+S/Ctrl+Enter to submit)");
  std::string feedback = co_await wait_for_text();
  co_return feedback;
}

Awaitable<std::string> _get_epic_choice() {
  utils::cout("\nDo you accept the generated goals?");
  utils::cout("  (Y) Save these goals", "green");
  utils::cout("  (E) Edit the epic and regenerate", "yellow");
  utils::cout("  (F) Give feedback and regenerate", "yellow");
  utils::cout("\nCtrl+R to reset.", "white");
  // Only these keys are offered; anything else that comes back is rejected by _review_epic_goals,
  // which asks again.
  std::vector<std::string> keys = {"y", "e", "f"};
  auto choosing = stage(goal_ui().get_choice, "get_choice")(std::move(keys));
  std::string key = co_await std::move(choosing);
  co_return key;
}

Awaitable<Json> _get_goal_directives() {
  utils::cout("\nEnter directives to apply to every goal (e.g. #commit):");
  get_workflow_state().input_mode = InputMode::WAITING_FOR_TEXT;
  if (goal_ui().enable_input) goal_ui().enable_input("Enter goal directives (Ctrl+S/Ctrl+Enter to submit)");
  const std::string typed = co_await wait_for_text();
  // Keeps only the directives parsed from the typed text; a result without them gives an empty
  // list.
  co_return parse_user_input(typed).value("directives", Json::array());
}

Awaitable<void> _edit_epic() {
  utils::cout("\nPlease edit the epic (Ctrl+S/Ctrl+Enter to submit, Ctrl+R to reset):");
  get_workflow_state().input_mode = InputMode::WAITING_FOR_GOAL;
  if (goal_ui().enable_input) goal_ui().enable_input("");
  try {
    // A clarified_goal that is present wins even when it is empty. A non-string value prefills
    // nothing, and a prefill error is only logged.
    const Json current = issue().contains("clarified_goal") ? issue()["clarified_goal"] : issue().value("goal", Json(""));
    if (goal_ui().set_input_text) goal_ui().set_input_text(current.is_string() ? current.get<std::string>() : "");
  } catch (const std::exception& e) {
    detail::log()->error("Could not prefill input field: {}", e.what());
  }
  // After editing, the clarified goal, the epic text and the last goal all take the edited text.
  // The clarifications are cleared, and files are picked again for the new text.
  const std::string edited = co_await wait_for_text();
  issue()["clarified_goal"] = edited;
  epic_record()["text"] = edited;
  issue()["clarification"] = Json::array();
  get_workflow_state().last_goal = edited;
  utils::save_last_goal(edited);
  utils::cout("\nUpdated epic:\n", "green");
  utils::cout("---\n\n" + py::strip(edited) + "\n\n---", "markdown");
  co_await run_pick_files();
}

Awaitable<Json> _regenerate_after_epic_edit() {
  co_await _edit_epic();
  banner("Updating the goals");
  // Regenerates from scratch, without the previous goals, because the epic itself changed.
  Json goal_set = co_await propose();
  _display_epic_goals(goal_set);
  co_return goal_set;
}

Awaitable<Json> _regenerate_after_epic_feedback(Json goal_set) {
  std::string feedback = co_await _get_epic_feedback();
  utils::cout("\nFeedback:", "bold");
  utils::cout(feedback, "blue");
  banner("Updating the goals");
  Json previous = _get_epic_value(goal_set, "goals", Json::array());
  // Sends the previous goals (an empty list if none) with the feedback so the revision builds on
  // them.
  Json revised = co_await propose(std::move(previous), std::move(feedback));
  _display_epic_goals(revised);
  co_return revised;
}

// Loops until "y", showing each regenerated set before asking again; only the accepted set is
// returned.
Awaitable<Json> _review_epic_goals(Json goal_set) {
  for (;;) {
    const std::string choice = co_await _get_epic_choice();
    if (choice == "y") co_return goal_set;
    if (choice == "e") {
      goal_set = co_await _regenerate_after_epic_edit();
    } else if (choice == "f") {
      Json current = goal_set;
      goal_set = co_await _regenerate_after_epic_feedback(std::move(current));
    } else {
      utils::cout("\nInvalid input. Please enter 'Y', 'E' or 'F'.", "red");
    }
  }
}

std::filesystem::path _write_epic_goals(const Json& goal_set, const std::string& epic_text,
                                        const Json& epic_directives, const Json& goal_directives) {
  const std::filesystem::path path = write_goal_set_file(get_project_state().project_root, goal_set, epic_text,
                                                         epic_directives, goal_directives);
  utils::cout("\nSaved epic goals to " + path.string(), "blue");
  return path;
}

// With auto_accept the review is skipped and the issue's own directives are reused for every goal.
// Otherwise the set is reviewed and the goal directives are typed in.
Awaitable<Json> run_suggest_goals(bool auto_accept) {
  banner("Working on the epic");
  Json goal_set = co_await propose();
  _display_epic_goals(goal_set);
  Json goal_directives;
  if (auto_accept) {
    utils::cout("\nEpic goals auto-accepted in #full-auto mode.", "yellow");
    goal_directives = detail::list_or_empty(issue(), "directives");
  } else {
    Json shown_set = goal_set;
    goal_set = co_await _review_epic_goals(std::move(shown_set));
    goal_directives = co_await _get_goal_directives();
  }
  Json& epic = epic_record();
  epic["goals"] = _get_epic_value(goal_set, "goals", Json::array());
  epic["slug"] = _get_epic_value(goal_set, "slug", "epic-goals");
  // Takes the first non-empty string. Example: epic text "" and clarified_goal "Add X" give "Add
  // X".
  const std::string epic_text =
      first_text({epic.value("text", Json()), issue().value("clarified_goal", Json()), issue().value("goal", Json(""))});
  epic["text"] = epic_text;
  const Json epic_directives = detail::list_or_empty(issue(), "directives");
  const std::filesystem::path file = _write_epic_goals(goal_set, epic_text, epic_directives, goal_directives);
  epic_record()["file"] = file.string();
  // The mode returns to COMMAND only after the file has been written; an exception earlier leaves
  // the mode unchanged.
  get_workflow_state().input_mode = InputMode::COMMAND;
  co_return goal_set;
}

}  // namespace zemble::goal_driver
