// The prompt of one test repair pass.
#include "zemble/execution/repair_tests.hpp"
#include "zemble/execution/stage_support.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::execution::repair {

namespace {

// Used only as text in the prompt; nothing here counts iterations.
constexpr int kMaxIterations = 3;

// A non-empty string clarified_goal wins. Otherwise "goal" is used, dumped as JSON when it is not
// a string, or "No goal" when it is missing. An empty clarified goal falls back to "goal".
std::string goal_text(const Json& issue) {
  const Json clarified = issue.value("clarified_goal", Json(nullptr));
  if (clarified.is_string() && !clarified.get<std::string>().empty())
    return clarified.get<std::string>();
  if (!issue.contains("goal")) return "No goal";
  const Json& goal = issue["goal"];
  return goal.is_string() ? goal.get<std::string>() : goal.dump();
}

}  // namespace

// The Output section asks for either a runnable test command or exactly "DELETED". These are the
// two forms run_pass handles, through _deletion_confirmed and then check_test_file. The tool list
// matches kTools, so listing a tool here that kTools does not offer would promise the model one it
// cannot call.
std::string _build_prompt(const std::string& failing_test_file, const std::string& testing_cmd) {
  const Json issue = current_issue();
  const std::string max = std::to_string(kMaxIterations);
  return "\n# Task\n"
         "You are a coding and testing assistant with access to filesystem tools.\n"
         "Your task is to make the tests in the following file pass:"
         "\n\n" +
         failing_test_file +
         "\n\n"
         "Work only on the tests of this test file. Other failing tests are not your\n"
         "concern."
         "\n\n"
         "\n"
         "Run the test command given below, or a changed version of it, with the\n"
         "`run_any_command` tool to run the tests of the named file and to see their\n"
         "output."
         "\n\n"
         "Test command: `" +
         testing_cmd +
         "`\n"
         "\n\n==ZEM==REPAIR_TESTS_INSTRUCTIONS==BLE==\n\n"
         "Iterate over the following steps strictly a maximum of " +
         max +
         " times:"
         "\n\n"
         "  1) Run the tests of the test file with `run_any_command`.\n"
         "\n"
         "  2) Read the output and decide, by the guidelines given above, what must\n"
         "     change.\n"
         "\n"
         "  3) Make precise edits to the test file or to the source code under test\n"
         "     with the tools.\n"
         "\n"
         "  4) Run the tests of the test file again to see whether all of them pass.\n"
         "\n"
         "  5) Repeat steps 1-4 a maximum of " +
         max +
         " times or until all the tests pass."
         "\n\n## Output\n"
         "  - If the test file still exists, answer with the test command that you used\n"
         "    to run the tests of " +
         failing_test_file +
         " and nothing else: no prose, no\n"
         "    explanations, no code fences and no other decoration, since your answer\n"
         "    is handed straight to the shell to run.\n"
         "\n"
         "  - If you deleted the test file, answer with the single word \"DELETED\" and\n"
         "    nothing else: no prose, no explanations, no code fences and no other\n"
         "    decoration."
         "\n\n# Goal\n" +
         goal_text(issue) + "\n\n" + "\n# Modified Files\n" +
         utils::collate_deltas(issue.value("deltas", Json::array())) +
         "\n"
         "\n\n# Available Tools\n"
         "  - `list_folder`: List the contents of a directory.\n"
         "  - `lookup_file_summaries`: Get the summaries of files.\n"
         "  - `view_file`: Read the contents of a file.\n"
         "  - `patch_file`: Exact find-and-replace in a file.\n"
         "  - `pattern_replace`: Find-and-replace by regular expression in a file.\n"
         "  - `save_file`: Create a file or overwrite it whole.\n"
         "  - `remove_file`: Delete a file.\n"
         "  - `run_any_command`: Run shell commands.\n"
         "  - `fetch_page`: Fetch a web page.\n"
         "  - `search_web`: Look things up on the web.\n"
         "\n"
         "Always read a file's summary with `lookup_file_summaries` before you read its\n"
         "contents with `view_file` or a shell command.\n"
         "\n"
         "`run_any_command` may need the user's permission to run a command, and the user\n"
         "may refuse it. When the user gives instructions or reasons with a refusal, follow\n"
         "them, and never repeat a command that was blocked or refused."
         "\n\n";
}

}  // namespace zemble::execution::repair
