/*
 * Repairs the failing test files of the goal, one file at a time in the order find_failing_tests
 * gives them. Each file first gets a checkpoint, then a pass at the issue's thinking level and,
 * when that pass fails or throws, a second pass at MORE. A pass asks the model through
 * fix_test_file. It then either confirms the deletion the model reports or runs the command the
 * model answered through check_test_file. Cancellation detected by is_cancelled is rethrown at
 * every step. Any other error is logged, and the file falls through to its next pass or its final
 * FAILED line.
 */
#include "zemble/execution/repair_tests.hpp"

#include <exception>
#include <filesystem>

#include "zemble/ai/ask_llm.hpp"
#include "zemble/ai/tools/remove_file.hpp"
#include "zemble/ai/tools/run_any_command.hpp"
#include "zemble/build_issue.hpp"
#include "zemble/checkpoints.hpp"
#include "zemble/execution/find_failing_tests.hpp"
#include "zemble/execution/stage_support.hpp"
#include "zemble/logger.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::execution {

namespace {

namespace fs = std::filesystem;

// remove_file is offered, but fix_test_file narrows each deletion scope to the one test file.
const std::vector<std::string> kTools = {
    "list_folder", "lookup_file_summaries", "view_file",       "patch_file", "save_file",
    "remove_file", "pattern_replace",       "run_any_command", "fetch_page", "search_web"};

enum class Outcome { PASSED, FAILED, DELETED };

std::string record_text(const Json& test_file) { return py::dumps(test_file); }
std::string path_of(const Json& test_file) { return text_at(test_file, "filepath"); }

// Rethrows the stored exception only to read its message; non-standard exceptions become "unknown
// error".
std::string error_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}

void print_status(const Json& test_file, const char* word, const char* style) {
  tui::StyledText line("  " + path_of(test_file) + ": ", "white");
  line.append(word, style);
  utils::cout(line);
}

// One pass: the model's answer, then the deletion or the check it asks for.
Awaitable<Outcome> run_pass(const Json& test_file, const std::string& base_cmd,
                            std::optional<ThinkingLevel> thinking) {
  const std::string answer = co_await fix_test_file(test_file, base_cmd, thinking);
  if (repair::_deletion_confirmed(answer, path_of(test_file))) co_return Outcome::DELETED;
  co_return co_await check_test_file(answer) ? Outcome::PASSED : Outcome::FAILED;
}

void report(const Json& test_file, Outcome outcome) {
  switch (outcome) {
    case Outcome::PASSED:
      print_passed(test_file);
      logger::root_log()->info("{}: PASSED", record_text(test_file));
      break;
    case Outcome::DELETED:
      print_deleted(test_file);
      logger::root_log()->info("{}: DELETED", record_text(test_file));
      break;
    case Outcome::FAILED:
      print_failed(test_file);
      logger::root_log()->info("{}: FAILED", record_text(test_file));
      break;
  }
}

Awaitable<void> repair_one(const Json& test_file, const std::string& base_cmd) {
  logger::root_log()->info("Fixing test: {}", path_of(test_file));
  std::exception_ptr failure;
  try {
    // A failed checkpoint is logged and the repair still goes ahead without it; only cancellation
    // escapes.
    co_await run_in_worker([] { return create_new_checkpoint(); });
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (is_cancelled(failure)) std::rethrow_exception(failure);
    logger::root_log()->error("Error creating a checkpoint before running tests in {}: {}",
                              record_text(test_file), error_text(failure));
    failure = nullptr;
  }

  try {
    const Outcome first = co_await run_pass(test_file, base_cmd, std::nullopt);
    // PASSED or DELETED ends the file after one pass; FAILED falls through to the MORE pass.
    if (first != Outcome::FAILED) {
      report(test_file, first);
      co_return;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (is_cancelled(failure)) std::rethrow_exception(failure);
    // A first pass that throws still gets the second pass, after this log line.
    logger::root_log()->error("First pass at fixing test file {} failed.\n{}",
                              record_text(test_file), error_text(failure));
    failure = nullptr;
  }

  try {
    // The second pass's outcome is reported whatever it is, including FAILED.
    report(test_file, co_await run_pass(test_file, base_cmd, ThinkingLevel::MORE));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (is_cancelled(failure)) std::rethrow_exception(failure);
    logger::root_log()->error("{}: FAILED\n{}", record_text(test_file), error_text(failure));
    // A thrown second pass prints the FAILED line here, bypassing report, so its log line carries
    // the error text.
    print_failed(test_file);
  }
}

}  // namespace

namespace repair {

// The word is found by substring search, so "DELETED" anywhere in the answer counts.
// symlink_status is used so that a dangling symlink still counts as an existing file. An exception
// from resolving the path gives false.
bool _deletion_confirmed(const std::string& answer, const std::string& filepath) {
  if (answer.find("DELETED") == std::string::npos) return false;
  // The word alone proves nothing: the file must really be gone.
  try {
    std::error_code ec;
    return !fs::exists(fs::symlink_status(utils::resolve_abs_path(filepath), ec));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace repair

void print_passed(const Json& test_file) {
  print_status(test_file, "PASSED", "green");
  logger::root_log()->info("Fixed test: {}", path_of(test_file));
}

void print_failed(const Json& test_file) {
  print_status(test_file, "FAILED (unable to fix)", "red");
  logger::root_log()->info("Unable to fix test: {}", path_of(test_file));
}

void print_deleted(const Json& test_file) {
  print_status(test_file, "DELETED", "yellow");
  logger::root_log()->info("Deleted test: {}", path_of(test_file));
}

Awaitable<std::string> fix_test_file(Json test_file, std::string testing_cmd,
                                     std::optional<ThinkingLevel> thinking) {
  const Json issue = current_issue();
  // A nullopt thinking falls back to the issue's own level through issue_thinking.
  const ThinkingLevel level = thinking.value_or(issue_thinking(issue));
  ai::LlmParams params;
  params.tools = kTools;
  const std::string path = path_of(test_file);
  const std::string prompt = repair::_build_prompt(path, testing_cmd);
  const auto models = ai::get_llm_roster(LlmPurpose::REPAIR_TESTS, level, issue_llm_family(issue));
  Json outputs;
  {
    // The pass may delete the test file it repairs and nothing else.
    ai::tools::goal_deletion_authorization scope(std::vector<std::string>{path});
    outputs = co_await ai::ask_llm(models, prompt, params);
  }
  const auto answer = plain_answer(outputs);
  // repair_one catches this throw and counts the pass as failed.
  if (!answer) throw std::runtime_error("The model gave no answer.");
  co_return *answer;
}

Awaitable<bool> check_test_file(std::string test_file_cmd) {
  const std::string text = co_await ai::tools::run_any_command(
      test_file_cmd, "Run the test command that the model gave after repairing a test file.");
  // Parsing with allow_exceptions false means unparseable tool text yields a discarded value
  // instead of a throw.
  const Json result = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (run_failed_to_start(result))
    logger::root_log()->warn("Test command not run: {}: {}", test_file_cmd,
                             text_at(result, "stderr"));
  co_return run_passed(result);
}

Awaitable<void> repair_tests(std::string base_testing_cmd) {
  logger::root_log()->info("==REPAIR_TESTS==");
  // nullopt means the tests could not be run; an empty list means none of the related tests fail.
  const std::optional<Json> failing = co_await find_failing_tests(base_testing_cmd);
  if (!failing) {
    utils::cout("\nFailed to run tests.", "red");
    co_return;
  }
  if (failing->empty()) {
    utils::cout("\nRelated tests have passed!", "green");
    co_return;
  }
  utils::cout("\nThe following files have failing tests:", "yellow");
  for (const auto& test_file : *failing) {
    utils::cout("  " + path_of(test_file), "white");
    logger::root_log()->info("Failing test file: {}", path_of(test_file));
  }
  utils::cout("\nFixing tests:", "bold");
  // Files are repaired strictly in sequence, each awaited before the next starts.
  for (const auto& test_file : *failing) co_await repair_one(test_file, base_testing_cmd);
}

}  // namespace zemble::execution
