// Preparation, file picking, clarification and restatement.
#include <algorithm>

#include "zemble/env.hpp"
#include "zemble/goal_driver_impl.hpp"

namespace zemble::goal_driver {
namespace {

using detail::banner;
using detail::issue;
using detail::stage;

// Marks cli_options once its directives went into a goal, so later goals keep their own.
constexpr const char* MERGED_MARK = "directives_merged";

// Each byte goes through unsigned char before std::tolower, so bytes above 127 are not passed to
// it as negative values.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Formats a directive's value for the "Applied CLI directives" line. Strings are shown as written,
// lower-cased when they name a ThinkingLevel or LlmFamily member. Any other value is shown as its
// py::dumps text.
std::string shown_value(const Json& value) {
  if (value.is_string()) {
    const std::string& s = value.get_ref<const std::string&>();
    // Levels and families are kept as member names; the user wrote them in lower case.
    if (enum_from_name<ThinkingLevel>(s) || enum_from_name<LlmFamily>(s)) return lower(s);
    return s;
  }
  return py::dumps(value);
}

// Copies into the issue each directive from env::CLI_DIRECTIVES that has a value in the CLI
// options, unless the goal already wrote it as "#flag". Nothing is done unless the options are a
// non-empty object with a truthy "goal". The mark is set before copying starts, so a throw midway
// still stops any later call from merging again.
void merge_cli_directives() {
  Json& options = get_state().cli_options;
  if (!options.is_object() || options.empty()) return;
  auto goal = options.find("goal");
  if (goal == options.end() || !py::truthy(*goal)) return;
  if (py::truthy(options.value(MERGED_MARK, Json(false)))) return;
  options[MERGED_MARK] = true;

  std::vector<std::string> goal_directives;
  // The goal's directives are lower-cased, so "#No-Index" written in the goal still matches the
  // flag "no-index".
  for (const Json& d : detail::list_or_empty(issue(), "directives")) goal_directives.push_back(lower(d.get<std::string>()));

  std::vector<std::string> applied;
  for (const auto& [flag, spec] : env::CLI_DIRECTIVES.items()) {
    // The issue key is the spec's issue_key if it has one. Otherwise it is the flag with '-'
    // turned into '_', so "no-index" is looked up in the options and written to the issue as
    // "no_index".
    std::string key = spec.value("issue_key", std::string());
    if (key.empty()) {
      key = flag;
      std::replace(key.begin(), key.end(), '-', '_');
    }
    auto entry = options.find(key);
    if (entry == options.end()) continue;
    const std::string written = "#" + flag;
    // A prefix match also counts a directive written with a value after the flag. In that case the
    // goal's own directive wins and the CLI value is skipped.
    if (std::any_of(goal_directives.begin(), goal_directives.end(),
                    [&](const std::string& d) { return d.starts_with(written); }))
      continue;
    const Json& value = *entry;
    if (value.is_null()) continue;
    const bool accept_value = py::truthy(spec.value("accept_value", Json(false)));
    const bool repeatable = py::truthy(spec.value("repeatable", Json(false)));
    // Repeatable values are added to the end of any list the issue already has; a single value
    // counts as a list of one. For example, CLI "b" and issue ["a"] give ["a", "b"]. An existing
    // value that is not a list throws, and merge_cli_directives_into_issue logs the error.
    if (accept_value && repeatable) {
      const Json values = value.is_array() ? value : Json::array({value});
      if (values.empty()) continue;
      Json merged = issue().contains(key) ? issue()[key] : Json::array();
      if (!merged.is_array()) throw std::invalid_argument("issue value of '" + key + "' is not a list");
      for (const Json& v : values) merged.push_back(v);
      issue()[key] = std::move(merged);
      std::string text = key + " appended: ";
      for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + values[i].get<std::string>();
      applied.push_back(text);
    } else if (accept_value) {
      issue()[key] = value;
      applied.push_back(key + "=" + shown_value(value));
    } else {
      // A switch is stored as its truthiness and reported as "--flag" or "--flag=false".
      const bool on = py::truthy(value);
      issue()[key] = on;
      applied.push_back("--" + flag + (on ? "" : "=false"));
    }
  }
  if (applied.empty()) return;
  std::string line = "\nApplied CLI directives: ";
  for (std::size_t i = 0; i < applied.size(); ++i) line += (i ? ", " : "") + applied[i];
  utils::cout(line, "yellow");
}

}  // namespace

// Errors from the merge are logged and not passed on. Directives applied before the failure stay
// in the issue.
void merge_cli_directives_into_issue() {
  try {
    merge_cli_directives();
  } catch (const std::exception& e) {
    detail::log()->error("Error merging CLI directives: {}", e.what());
  }
}

// Prepares the issue for a goal in this order: build it from user_input, merge the CLI directives,
// initialise the codebase if it is new, optionally load the previous goal's context, show the
// goal, refresh the project file list, and then refresh the summaries unless the no_index option
// is set.
Awaitable<void> prep_system(std::string user_input, bool continue_previous) {
  detail::log()->info("==PREP_SYSTEM==");
  get_workflow_state().issue = stage(goal_stages().build_issue, "build_issue")(user_input);
  try {
    merge_cli_directives_into_issue();
  } catch (const std::exception& e) {
    detail::log()->error("Error applying CLI directives during prep_system: {}", e.what());
  }
  if (!utils::is_initialised()) {
    utils::cout("\nZemble has not been initialised for this codebase.");
    utils::cout(
        "Initialisation will now begin which might take some time, please be patient, this only needs to be done "
        "once.");
    // The setup stage is optional, and its outcome is not checked.
    if (goal_stages().setup_codebase) co_await goal_stages().setup_codebase();
  }
  if (continue_previous) {
    banner("Summarising previous goal context");
    std::optional<std::string> summary =
        co_await stage(goal_stages().load_prior_goal_context, "load_prior_goal_context")(issue());
    // The key is always written when continuing; it is null when the stage gives no summary.
    issue()["prev_goal_context"] = summary ? Json(*summary) : Json(nullptr);
  }
  utils::cout("\nWorking on the following " + get_workflow_state().workflow_mode + ":\n", "green");
  utils::cout("---\n\n" + py::strip(user_input) + "\n\n---", "markdown");
  banner("Updating codebase index");
  // set_project_files runs on a worker thread, and the summary refresh does not start until it has
  // finished.
  co_await run_in_worker([] { stage(goal_stages().set_project_files, "set_project_files")(); });
  // no_index skips only the summary refresh; the file list above has already been updated.
  if (py::truthy(get_state().cli_options.value("no_index", Json(false)))) {
    utils::cout("\nSkipping codebase indexing due to --no-index flag.", "yellow");
  } else if (goal_stages().refresh_codebase_summaries) {
    co_await goal_stages().refresh_codebase_summaries();
  }
}

// Asks pick_files once, and again only if the first answer is empty. The result is stored in the
// issue even when it is still empty, so the next call shows "Recompiling" only when files were
// found.
Awaitable<void> run_pick_files() {
  const auto& pick = stage(goal_stages().pick_files, "pick_files");
  banner(detail::list_or_empty(issue(), "files").empty() ? "Identifying relevant files"
                                                          : "Recompiling list of relevant files");
  std::vector<std::string> files = co_await pick(issue());
  if (files.empty()) {
    detail::log()->info("No files selected in first attempt. Retrying file selection.");
    files = co_await pick(issue());
  }
  issue()["files"] = files;
  detail::log()->info("Relevant files: {}", py::dumps(Json(files)));
  if (files.empty()) {
    utils::cout("\nNo relevant files identified.", "yellow");
    co_return;
  }
  utils::cout("\nRelevant files:", "bold");
  for (const std::string& f : files) utils::cout("  - " + f, "blue");
}

// Waits for one typed answer and strips it. A blank answer is replaced with a default: the
// catch-all question gets DEFAULT_CATCH_ALL_ANSWER and every other question gets
// DEFAULT_CLARIFICATION_ANSWER. The input mode it sets is put back to COMMAND by
// run_question_goal.
Awaitable<std::string> _get_clarification_answer(std::string question) {
  const bool catch_all = question == env::CATCH_ALL_QUESTION;
  get_workflow_state().input_mode = InputMode::WAITING_FOR_TEXT;
  if (goal_ui().enable_input) goal_ui().enable_input("Enter your answer (Ctrl+S/Ctrl+Enter to submit)");
  const std::string answer = py::strip(co_await stage(goal_ui().wait_for_input, "wait_for_input")());
  if (!answer.empty()) co_return answer;
  co_return catch_all ? env::DEFAULT_CATCH_ALL_ANSWER : env::DEFAULT_CLARIFICATION_ANSWER;
}

Awaitable<void> run_question_goal(bool epic) {
  // The clarification history is cleared and clarified_goal starts from the raw goal, so each call
  // starts from the goal alone.
  issue()["clarification"] = Json::array();
  issue()["clarified_goal"] = issue().value("goal", Json(""));
  const std::string mode = get_workflow_state().workflow_mode;
  // The loop runs at most env::MAX_CLARIFICATION_ROUNDS rounds. It ends early when question_goal
  // returns nothing or a non-list, and the "No further clarification" line is printed either way.
  for (int round = 0; round < env::MAX_CLARIFICATION_ROUNDS; ++round) {
    banner("Thinking about the " + mode);
    const Json questions = co_await stage(goal_stages().question_goal, "question_goal")(issue(), epic);
    if (!questions.is_array() || questions.empty()) break;
    utils::cout("\nPlease provide answers to the following questions.", "green");
    utils::cout("\nCtrl+S/Ctrl+Enter to submit, Ctrl+R to reset; macOS users may use Cmd.", "white");
    utils::cout(
        "\nNote: If you're not sure, you can say 'I don't know', 'You decide', etc. or leave the answer blank; "
        "Zemble will make an appropriate decision.",
        "white");
    Json entries = Json::array();
    int number = 0;
    for (const Json& record : questions) {
      // Each question record must have a string "question"; at() throws otherwise.
      const std::string question = record.at("question").get<std::string>();
      const std::string n = std::to_string(++number);
      utils::cout("\nQ" + n + ": " + question);
      const std::string answer = co_await _get_clarification_answer(question);
      utils::cout("A" + n + ": " + answer, "blue");
      entries.push_back({{"question", question}, {"answer", answer}});
    }
    // A round's answers are added to the issue only after every question in it has been answered,
    // and restate_goal then sees the whole round.
    for (Json& e : entries) issue()["clarification"].push_back(std::move(e));
    co_await run_restate_goal();
  }
  utils::cout("\nNo further clarification needed.", "green");
  if (epic) {
    // For an epic, the final clarified goal becomes the epic's "text". The epic record is created
    // if the state does not have one yet.
    if (!get_workflow_state().epic) get_workflow_state().epic = Json::object();
    (*get_workflow_state().epic)["text"] = issue().value("clarified_goal", Json(""));
  }
  get_workflow_state().input_mode = InputMode::COMMAND;
}

// Asks restate_goal for a new goal from the issue and always stores it as clarified_goal.
// last_goal is updated and saved only when the text differs from the goal in force before, which
// is clarified_goal if present, else goal.
Awaitable<void> run_restate_goal() {
  const std::string mode = get_workflow_state().workflow_mode;
  banner("Refining the " + mode + " based on clarifications");
  const Json in_force = issue().contains("clarified_goal") ? issue()["clarified_goal"] : issue().value("goal", Json(""));
  const std::string restated = co_await stage(goal_stages().restate_goal, "restate_goal")(issue());
  issue()["clarified_goal"] = restated;
  if (in_force.is_string() && in_force.get<std::string>() == restated) {
    utils::cout("\nThe " + mode + " remains unchanged after clarification.", "yellow");
    co_return;
  }
  std::string last_goal = restated;
  // The saved last goal is the restated text followed by each issue directive on its own line.
  for (const Json& d : detail::list_or_empty(issue(), "directives")) last_goal += "\n" + d.get<std::string>();
  get_workflow_state().last_goal = last_goal;
  utils::cout("\nThe " + mode + " has been updated based on your clarifications:\n", "green");
  utils::cout("---\n\n" + py::strip(last_goal) + "\n\n---", "markdown");
  utils::save_last_goal(last_goal);
}

}  // namespace zemble::goal_driver
