#pragma once
// The test repair stage: finds the failing test files that matter to the goal and lets the model
// repair them one file at a time, each under a fresh checkpoint, with a second pass at MORE for a
// file the first pass did not fix. Loop thread, inside the goal task.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "zemble/enums.hpp"
#include "zemble/support/task.hpp"

namespace zemble::execution {

using Json = nlohmann::ordered_json;

// Runs `base_testing_cmd` through find_failing_tests and repairs each failing file; every file
// ends in one printed status line. Errors of the extraction reach the caller; errors of a pass
// count as its failure; Cancelled passes.
Awaitable<void> repair_tests(std::string base_testing_cmd);

// One repair pass for the failing-test record `test_file` ({filepath, why_failed}) at `thinking`
// (the level when nullopt): the model's answer text, as given. During the pass remove_file
// may delete only this test file. Throws when every model failed or the model gave no text.
Awaitable<std::string> fix_test_file(Json test_file, std::string testing_cmd,
                                     std::optional<ThinkingLevel> thinking = std::nullopt);

// Runs the command the model answered, judged as run_any_command judges it (the shell policy,
// yolo, a grant, or the user's permission; never asked in full-auto, where the refusal is logged),
// and returns true exactly when it ran and exited with 0.
Awaitable<bool> check_test_file(std::string test_file_cmd);

// One status line "  <path>: PASSED|FAILED (unable to fix)|DELETED" and its log line.
void print_passed(const Json& test_file);
void print_failed(const Json& test_file);
void print_deleted(const Json& test_file);

namespace repair {
std::string _build_prompt(const std::string& failing_test_file, const std::string& testing_cmd);
// True when `answer` reports a deletion and the test file at project path `filepath` is gone.
bool _deletion_confirmed(const std::string& answer, const std::string& filepath);
}  // namespace repair

}  // namespace zemble::execution
