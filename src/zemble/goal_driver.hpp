#pragma once
// The goal driver: one goal (or epic) from the typed text to its outcome. It passes the sign-in and
// balance gates, has the issue record built, picks files, clarifies, accepts a proposal, writes the
// code, explains it, saves the goal-context file, runs tests, lint and build, and commits.
//
// Every step runs on the loop inside the goal task; blocking work (checkpoints, the file list, git)
// goes to a worker. The planning and execution stages and the user's answers are reached through
// goal_stages() and goal_ui(), so tests can script them.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zemble/enums.hpp"
#include "zemble/support/task.hpp"

namespace zemble::goal_driver {

using Json = nlohmann::ordered_json;

// Runs one goal; the outcome is WorkflowState::goal_status ("success", "failure", "cancelled", or
// none after a gate). Never throws for a step's error; lets Cancelled through. Gives the prompt
// back on every end unless the epic command owns it.
Awaitable<void> goal_driver(std::string user_input, bool continue_previous = false, bool epic = false,
                            std::optional<std::string> epic_text = std::nullopt);

// Copies the directive options of the command line into the current issue (only in a session
// started with a goal file, and only for that session's first goal: later goals typed in the same
// session keep their own directives). Logs and swallows its own failures.
void merge_cli_directives_into_issue();

// The stages the steps call, filled with the real ones by default. Each member is replaceable
// (tests); an empty member fails the goal with "... is not available".
struct GoalStages {
  std::function<Json(const std::string& user_input)> build_issue;
  std::function<Awaitable<std::vector<std::string>>(Json issue)> pick_files;
  std::function<Awaitable<Json>(Json issue, bool epic)> question_goal;  // list of {question}
  std::function<Awaitable<std::string>(Json issue)> restate_goal;
  // previous_proposal, feedback, dev_time (null when none); returns a Proposal record.
  std::function<Awaitable<Json>(std::optional<std::string>, std::optional<std::string>, Json)> suggest_solution;
  std::function<Awaitable<Json>()> plan_subtasks;  // list of SubTask records
  // subtask (null for the whole goal), thinking override; returns delta records.
  std::function<Awaitable<Json>(Json subtask, std::optional<ThinkingLevel>)> generate_code;
  std::function<Awaitable<void>(std::string command)> repair_tests;
  std::function<Awaitable<void>()> lint_sources;
  std::function<Awaitable<void>()> compile_project;
  std::function<Awaitable<std::optional<std::string>>()> detect_test_command;
  std::function<Awaitable<std::string>()> goal_headline;
  std::function<Awaitable<std::optional<std::string>>(Json issue)> load_prior_goal_context;
  std::function<Awaitable<void>()> setup_codebase;
  std::function<Awaitable<void>()> refresh_codebase_summaries;
  std::function<Awaitable<Json>(bool auto_accept)> run_suggest_goals;  // the epic ending
  // previous goals, feedback (each none for a first proposal); returns an EpicGoals record.
  std::function<Awaitable<Json>(std::optional<Json>, std::optional<std::string>)> suggest_goals;
  std::function<Awaitable<bool>()> ensure_balance;
  std::function<Awaitable<void>()> check_and_warn_low_balance;
  std::function<std::string(const std::vector<std::string>&)> create_new_checkpoint;  // blocking
  std::function<bool()> revert_to_checkpoint;                                        // blocking
  std::function<void()> set_project_files;                                           // blocking
};
GoalStages& goal_stages();
// The real stages (what goal_stages() starts with).
GoalStages default_goal_stages();

// The user's side of the steps: the busy banner, the input box and the single-key picker.
struct GoalUi {
  std::function<void(const std::string& banner)> disable_input;
  std::function<void(const std::string& placeholder)> enable_input;
  std::function<void(const std::string& text)> set_input_text;
  std::function<Awaitable<std::string>()> wait_for_input;
  std::function<Awaitable<std::string>(std::vector<std::string> keys)> get_choice;
};
GoalUi& goal_ui();
GoalUi default_goal_ui();  // the terminal application (nothing happens without one)

// ---- steps, in the order the driver runs them ----
void _attach_epic_context(const std::optional<std::string>& epic_text);
void _restore_goal_driver_input();
Awaitable<void> prep_system(std::string user_input, bool continue_previous = false);
Awaitable<void> run_pick_files();
Awaitable<void> run_question_goal(bool epic = false);
Awaitable<std::string> _get_clarification_answer(std::string question);
Awaitable<void> run_restate_goal();
Awaitable<void> run_suggest_solution(bool auto_accept = false);
Awaitable<void> run_plan_subtasks();
Awaitable<void> run_generate_code();
void print_explanations();
void save_context(const Json& issue);
Awaitable<void> run_repair_tests();
Awaitable<void> run_lint_sources();
Awaitable<void> run_compile_project();
Awaitable<void> run_auto_commit();

// ---- change notes ----
// One record per file (merge key: the path's lexical normal form), in order of first appearance;
// explanations joined by a blank line; `deleted` is the later record's value (a file deleted and
// re-created later is not deleted). Input records are never changed.
Json _collate_deltas(const Json& accumulated_deltas);
std::string _format_delta_entry(const Json& file_info);
std::string _format_deltas_section(const Json& deltas);

// ---- subtasks ----
int _list_tasks(const Json& task_sequence);
// Runs each subtask under its own checkpoint. On a failure, `completed` holds the collated deltas of
// the subtasks that finished before it (their changes stay on disk) and the error is rethrown.
Awaitable<Json> _execute_subtasks(Json task_sequence, Json* completed = nullptr);
std::vector<std::string> _get_goal_checkpoint_files(const Json& issue);

// ---- proposal and goal-context file ----
void _accept_proposal(const Json& proposal);
// The proposal's developer hours when it is a finite number; anything else counts as absent.
std::optional<double> _dev_time_hours(const Json& value);
std::string _get_goal_text(const Json& issue);
std::string _get_proposal_text(const Json& issue);
std::string _load_prior_goal_context(const Json& issue);
std::string _build_section(const std::string& title, const std::string& body);
std::string _compose_goal_context(const Json& issue);
// Writes atomically under the project root; refuses a path that leads through a link.
void _write_context_file(const std::string& content);

// ---- epic ----
// Has the epic split into goals, shows them, lets the user accept, edit or give feedback until a
// set is accepted (at once when `auto_accept`), asks for the directives of every goal, fills
// WorkflowState::epic and writes the goal-set file. Returns the accepted set. Passes every error
// and Cancelled on.
Awaitable<Json> run_suggest_goals(bool auto_accept = false);
// The review menu until "y"; returns the set shown then.
Awaitable<Json> _review_epic_goals(Json goal_set);
Awaitable<std::string> _get_epic_choice();
// The directives typed for every goal, as written, in order (an array of texts, maybe empty).
Awaitable<Json> _get_goal_directives();
// Lets the user rewrite the epic; stores it in the issue, the epic record and the last goal, and
// picks the files again.
Awaitable<void> _edit_epic();
Awaitable<Json> _regenerate_after_epic_edit();
Awaitable<Json> _regenerate_after_epic_feedback(Json goal_set);
Awaitable<std::string> _get_epic_feedback();
// Prints the set: the slug heading, then per goal its number and description, its text and its
// estimate. A goal "text" that is present but no text throws ZembleError.
void _display_epic_goals(const Json& goal_set);
// Writes the goal-set file (see write_goal_set_file), says where, and returns its absolute path.
std::filesystem::path _write_epic_goals(const Json& goal_set, const std::string& epic_text,
                                        const Json& epic_directives = nullptr,
                                        const Json& goal_directives = nullptr);
// `item[key]` for an object that has the key, else `fallback`.
Json _get_epic_value(const Json& item, const std::string& key, const Json& fallback = nullptr);

// ---- commit ----
std::string _commit_message(const std::string& headline, const Json& modified, const Json& deleted);

}  // namespace zemble::goal_driver
