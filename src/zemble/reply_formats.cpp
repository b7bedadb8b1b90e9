/*
 * Declares the 17 reply formats as members of one Formats object, which is built on first use, and
 * gives each format a public accessor that returns a reference into that object.
 * resolve_response_format finds a format by name with a linear search over the object's `all`
 * table. It checks the module's other public names only to choose a clearer error message. The
 * object is never changed after it is built, so every returned reference stays valid until static
 * destruction.
 */
#include "zemble/reply_formats.hpp"

#include <stdexcept>
#include <string>

namespace zemble::reply_formats {
namespace {

using support::Field;
using support::ValueType;

// These short builders keep each field below in the form name, value type, description.
ValueType text() { return ValueType::text(); }
ValueType integer() { return ValueType::integer(); }
ValueType boolean() { return ValueType::boolean(); }
ValueType texts() { return ValueType::list_of(ValueType::text()); }
// A list whose elements are records of type `t`. `t` must already be constructed when this is
// called, which the member order of Formats ensures.
ValueType list_of(const RecordType& t) { return ValueType::list_of(ValueType::record(t)); }

// Every reply format, declared in this order; a type used as a list element comes before its user.
struct Formats {
  // Members are initialized in declaration order, so a record used inside a later one exists
  // before that one is built. For example, function_model exists before file_summary_model. Moving
  // a member below its user would pass an unconstructed object to list_of.
  RecordType function_model{"FunctionModel",
                            {{"name", text(), "The name of the function"},
                             {"summary", text(), "A brief description of what the function does"}}};
  RecordType file_summary_model{
      "FileSummaryModel",
      {{"summary", text(), "A full summary of the file"},
       {"short_summary", text(), "A brief summary of the file"},
       {"dependencies", texts(), "List of dependencies extracted from the file"},
       {"functions", list_of(function_model), "List of functions defined in the file"}}};
  // The base record is passed in as a whole, so this member must stay below file_summary_model.
  RecordType extended_file_summary_model{"ExtendedFileSummaryModel",
                                         file_summary_model,
                                         {{"filepath", text(), "The relative file path"}}};
  RecordType summaries{
      "Summaries",
      {{"summaries", list_of(extended_file_summary_model), "List of extended summaries."}}};
  RecordType selections{
      "Selections",
      {{"files", texts(), "List of relative file paths of files relevant to the goal."}}};
  RecordType questions{
      "Questions", {{"questions", texts(), "List of clarifying questions regarding the goal."}}};
  RecordType clarified_goal{"ClarifiedGoal",
                            {{"clarified_goal", text(),
                              "A clear and comprehensive rewritten goal based on the original goal "
                              "and clarifications."}}};
  RecordType proposal{
      "Proposal",
      {{"text", text(), "The proposal in markdown format."},
       {"dev_time", integer(),
        "The time it would take a competent developer to complete the changes in hours."},
       {"modify_files", texts(), "Files to create or modify to implement the proposal."},
       {"context_files", texts(),
        "Files needed for reference that are not planned for modification."},
       {"remove_files", texts(), "Files the proposal explicitly authorizes for deletion."}}};
  RecordType goal{
      "Goal",
      {{"short_desc", text(), "A concise, single-line description of the goal."},
       {"text", text(), "The goal body, including key acceptance criteria."},
       {"dev_time", integer(), "Whole developer hours required to complete the goal."}}};
  RecordType epic_goals{
      "EpicGoals",
      {{"slug", text(),
        "A filename friendly identifier for the epic, derived from the epic's text."},
       {"goals", list_of(goal), "Actionable epic goals in logical dependency order."}}};
  // Adjacent string literals are joined at compile time, so this description is one text and the
  // splits add no characters.
  RecordType sub_task{
      "SubTask",
      {{"task_id", text(),
        "A unique identifier for this subtask, e.g. 'ST-1'. Each subtask within a workflow must "
        "have a "
        "distinct ID so it can be referenced, tracked, and logged individually."},
       {"short_desc", text(), "A short (<80 chars) one-line description of the subtask."},
       {"instructions", text(),
        "Instructions in clearly specifying what the developer or LLM need to do to complete this "
        "subtask."},
       {"dev_time", integer(),
        "The time it would take a competent developer to complete this subtask in hours."},
       {"modify_files", texts(), "Files to create or modify during this subtask."},
       {"context_files", texts(), "Files needed for reference during this subtask."},
       {"remove_files", texts(), "Files this subtask explicitly authorizes for deletion."}}};
  RecordType task_sequence{
      "TaskSequence",
      {{"tasks", list_of(sub_task), "A list of subtasks in the order they must be executed."}}};
  RecordType file_delta{
      "FileDelta",
      {{"filepath", text(), "Relative path to the new, modified or deleted file."},
       {"deleted", boolean(), "True if the file was deleted, false otherwise."},
       {"explanation", text(), "Explanation of the changes made."}}};
  RecordType goal_deltas{"GoalDeltas",
                         {{"deltas", list_of(file_delta),
                           "List of new, modified or deleted files with explanations."}}};
  RecordType failed_test_file{
      "FailedTestFile",
      {{"filepath", text(),
        "The relative filepath of the test file containing one or more failing tests."},
       {"why_failed", text(),
        "A bulleted list of which tests in the test file failed together with a short description "
        "of why "
        "each test failed; formatted as Markdown."}}};
  RecordType failed_test_files_list{
      "FailedTestFilesList",
      {{"test_files", list_of(failed_test_file), "List of test files with failing tests"}}};
  RecordType command_desc{
      "CommandDesc",
      {{"command", text(), "The shell command"},
       {"explanation", text(), "A brief explanation for why this command needs to be run"}}};

  // The search table for resolve_response_format, in declaration order. A format left out of it
  // could still be reached through its accessor but never by name.
  const RecordType* const all[17] = {&function_model,
                                     &file_summary_model,
                                     &extended_file_summary_model,
                                     &summaries,
                                     &selections,
                                     &questions,
                                     &clarified_goal,
                                     &proposal,
                                     &goal,
                                     &epic_goals,
                                     &sub_task,
                                     &task_sequence,
                                     &file_delta,
                                     &goal_deltas,
                                     &failed_test_file,
                                     &failed_test_files_list,
                                     &command_desc};
};

// A function-local static, so it is built on the first call from any accessor. The language
// guarantees one construction even when threads make that first call at the same time.
const Formats& formats() {
  static const Formats f;
  return f;
}

// The other names this module offers: the record-type machinery and the lookup itself.
constexpr const char* kOtherNames[] = {"RecordType", "Field", "ValueType",
                                       "resolve_response_format"};

}  // namespace

// Each accessor returns a reference into the single Formats object and never a copy.
const RecordType& FunctionModel() { return formats().function_model; }
const RecordType& FileSummaryModel() { return formats().file_summary_model; }
const RecordType& ExtendedFileSummaryModel() { return formats().extended_file_summary_model; }
const RecordType& Summaries() { return formats().summaries; }
const RecordType& Selections() { return formats().selections; }
const RecordType& Questions() { return formats().questions; }
const RecordType& ClarifiedGoal() { return formats().clarified_goal; }
const RecordType& Proposal() { return formats().proposal; }
const RecordType& Goal() { return formats().goal; }
const RecordType& EpicGoals() { return formats().epic_goals; }
const RecordType& SubTask() { return formats().sub_task; }
const RecordType& TaskSequence() { return formats().task_sequence; }
const RecordType& FileDelta() { return formats().file_delta; }
const RecordType& GoalDeltas() { return formats().goal_deltas; }
const RecordType& FailedTestFile() { return formats().failed_test_file; }
const RecordType& FailedTestFilesList() { return formats().failed_test_files_list; }
const RecordType& CommandDesc() { return formats().command_desc; }

// Checks that the argument is a non-empty JSON string, then returns the first format in table
// order whose name() is exactly equal. Only when none matches are the other names checked.
// Example: "Goal" returns Goal(). "goal" throws as unknown. "Field" gets the record-schema
// message. The number 42 and "" both get the non-empty message.
const RecordType& resolve_response_format(const nlohmann::ordered_json& response_format_name) {
  // is_string is tested first because get_ref throws when the JSON value holds another type.
  if (!response_format_name.is_string() ||
      response_format_name.get_ref<const std::string&>().empty())
    throw std::invalid_argument("Response format name must be a non-empty string.");
  const std::string& name = response_format_name.get_ref<const std::string&>();
  for (const RecordType* t : formats().all)
    if (t->name() == name) return *t;
  // Reached only when no reply format matched, so these names give a more specific message than
  // "Unknown response format".
  for (const char* other : kOtherNames)
    if (name == other)
      throw std::invalid_argument("Response format must be a record-schema class: " + name);
  throw std::invalid_argument("Unknown response format: " + name);
}

}  // namespace zemble::reply_formats
