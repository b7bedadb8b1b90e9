#pragma once
// Failing-test extraction: runs the project's test command once and, when it fails, has the model
// name the failing test files that matter to the goal. Loop thread, inside the goal task.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "zemble/support/task.hpp"

namespace zemble::execution {

using Json = nlohmann::ordered_json;

// nullopt when the tests were not run (no command, or the run reported an error); [] when the
// run exited with 0; else the model's FailedTestFile records {filepath, why_failed}, as given.
// Throws std::runtime_error "LLM call failed while extracting failing tests: <reason>" when the
// extraction fails; Cancelled passes.
Awaitable<std::optional<Json>> find_failing_tests(std::string testing_cmd, bool filter = true);

namespace failing_tests {
std::string _build_prompt(const std::string& stored_cmd, const Json& result, bool filter);
std::string _build_filter_section(bool filter);
}  // namespace failing_tests

}  // namespace zemble::execution
