/*
 * Runs the test command once and, only when it fails, asks a model for the failing test files as a
 * structured reply. The prompt holds the raw run result and filtering rules. With filtering on,
 * those rules draw on the current issue's changed files and goal. Failures of the model call are
 * logged and rethrown under one message, except cancellation, which passes unchanged.
 */
#include "zemble/execution/find_failing_tests.hpp"

#include <exception>
#include <stdexcept>

#include "zemble/ai/ask_llm.hpp"
#include "zemble/build_issue.hpp"
#include "zemble/execution/stage_support.hpp"
#include "zemble/logger.hpp"
#include "zemble/reply_formats.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::execution {

namespace {

// Same text as zemble::describe for a non-null pointer; the pointer passed here is always
// non-null.
std::string error_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

namespace failing_tests {

// Unfiltered, the model is asked for every failing file. Filtered, it gets the issue's collated
// deltas (or "No files were modified." when they are empty) and the goal, and keeps files covering
// those changes or chosen by the goal.
std::string _build_filter_section(bool filter) {
  if (!filter)
    return "No filtering required, return the complete list of all test files with failing tests. "
           "Do not include test files where all the tests in the file pass.";
  const Json issue = current_issue();
  const Json deltas = issue.value("deltas", Json::array());
  const std::string modified =
      py::truthy(deltas) ? utils::collate_deltas(deltas) : "No files were modified.";
  const Json clarified = issue.value("clarified_goal", Json(nullptr));
  // The clarified goal wins only when it is truthy and a string; otherwise the raw "goal" text is
  // used.
  const std::string goal = py::truthy(clarified) && clarified.is_string()
                               ? clarified.get<std::string>()
                               : text_at(issue, "goal");
  return "\nFilter the list of test files based on the following logic:\n"
         "\n"
         "  - If the goal below does not say which tests should be run or fixed, include only\n"
         "    the test files whose tests cover the modified files listed below.\n"
         "\n"
         "  - If the goal below says which tests or test files to consider, filter the list\n"
         "    by the goal's instructions.\n"
         "\n"
         "  - Always include test files that are themselves in the list of modified files.\n"
         "\n"
         "  - Never include a test file in which all the tests pass.\n"
         "\n"
         "## Modified Files\n" +
         modified + "\n\n## Goal\n" + goal + "\n";
}

// The executed command and the full run result (indented JSON) go in so the model can read the
// failures. The answer must come through the final_answer tool, with an empty test_files array
// when nothing qualifies.
std::string _build_prompt(const std::string& stored_cmd, const Json& result, bool filter) {
  return "\n# Task\n"
         "Extract the list of failing test files from the test output below. A failing test\n"
         "file is any file that contains a test that fails. Filter that list as the filtering\n"
         "instructions below say. For each remaining file, write a Markdown bulleted list of\n"
         "the tests in it that failed, each with a short explanation of why it failed.\n"
         "\n"
         "Executed Test Command: `" +
         stored_cmd +
         "`\n"
         "\n"
         "# Test Output\n"
         "```json\n" +
         py::dumps(result, 2) +
         "\n```\n"
         "\n"
         "# Filtering Instructions\n" +
         _build_filter_section(filter) +
         "\n\n# Task Completion\n"
         "To complete your task, you *must* call the `final_answer` tool and return\n"
         "its output as your last reply.\n"
         "\n"
         "If there are no failing tests, or you cannot identify any that meet the conditions\n"
         "given above, set `test_files` to an empty array.\n";
}

}  // namespace failing_tests

Awaitable<std::optional<Json>> find_failing_tests(std::string testing_cmd, bool filter) {
  // An empty command means testing is not configured: nothing runs, and nullopt tells the caller
  // tests were not run.
  if (testing_cmd.empty()) co_return std::nullopt;
  logger::root_log()->info("Running test command for failing-test extraction: {}", testing_cmd);
  const Json result = co_await utils::run_shell_command(testing_cmd);
  if (run_failed_to_start(result)) {
    logger::root_log()->warn("Failed to run tests");
    co_return std::nullopt;
  }
  // Exit code 0 gives an empty list without asking the model.
  if (run_passed(result)) {
    logger::root_log()->info("No failing tests");
    co_return Json::array();
  }
  // The error is kept outside the handler so it can be inspected after it: cancellation is
  // rethrown as itself and anything else is wrapped.
  std::exception_ptr failure;
  Json test_files;
  try {
    const auto models = ai::get_llm_roster(LlmPurpose::FAILING_TESTS, ThinkingLevel::DEFAULT,
                                           issue_llm_family(current_issue()));
    const std::string prompt = failing_tests::_build_prompt(testing_cmd, result, filter);
    ai::LlmParams params;
    params.response_format = &reply_formats::FailedTestFilesList();
    const Json outputs = co_await ai::ask_llm(models, prompt, params);
    const Json& answer = ai::first_answer(outputs);
    // A non-object answer is thrown here and so becomes the wrapped "LLM call failed" error below.
    if (!answer.is_object()) throw std::runtime_error("The answer is not a list of test files.");
    // An object without test_files counts as no failing tests.
    test_files = answer.value("test_files", Json::array());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (is_cancelled(failure)) std::rethrow_exception(failure);
    const std::string message =
        "LLM call failed while extracting failing tests: " + error_text(failure);
    logger::root_log()->error(message);
    throw std::runtime_error(message);
  }
  logger::root_log()->info("Found {} relevant failing tests.", test_files.size());
  co_return test_files;
}

}  // namespace zemble::execution
