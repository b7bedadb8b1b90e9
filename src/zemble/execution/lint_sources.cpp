/*
 * Lints the goal's modified files in stages: the configured check, then the fixer and a recheck,
 * then an LLM repair pass with file-editing and shell tools, then a final check. Each stage stops
 * early on a pass, or on a command that failed to start, and prints its outcome in colour. A
 * nonzero exit never stops the run; it only moves on to the next stage. A model answer of
 * "SUCCESS" leads to one more run of the check. Any other answer is printed as the list of files
 * still failing.
 */
#include "zemble/execution/lint_sources.hpp"

#include "zemble/ai/ask_llm.hpp"
#include "zemble/execution/stage_support.hpp"
#include "zemble/build_issue.hpp"
#include "zemble/logger.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::execution {

namespace {

// Used only as text in the prompt; no code here counts attempts.
constexpr int kMaxAttempts = 3;
constexpr const char* kCommandFailed = "\nLinting command failed or timed out.";
constexpr const char* kStillFailing = "\nThe following files still have linting errors:";

// Each piece after two spaces, one per line, in the default style.
void print_file_lines(const std::vector<std::string>& pieces) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) text += (i ? "\n  " : "  ") + pieces[i];
  utils::cout(text);
}

// Pieces are not trimmed: "a.py, b.py" gives "a.py" and " b.py". An empty text gives one empty
// piece, and a trailing comma gives an empty last piece.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
    out.push_back(text.substr(start, comma - start));
  out.push_back(text.substr(start));
  return out;
}

}  // namespace

namespace lint {

std::string _build_prompt(const std::string& check_cmd, const std::string& fix_cmd,
                          const std::vector<std::string>& modified_files) {
  const std::string max = std::to_string(kMaxAttempts);
  std::string prompt =
      "\n# Task\n"
      "You are a linting assistant with access to filesystem tools.\n"
      "\n"
      "Your task is to run the project's linter and to fix only the issues that remain after\n"
      "the standard fixer has been tried, when there is one. Run the following commands, or\n"
      "suitable variations of them, with the `run_any_command` tool:\n"
      "  - Lint check: `" +
      check_cmd + "`\n";
  // The fix line appears only when a fixer is configured; otherwise only a blank line stands in
  // its place.
  prompt += fix_cmd.empty() ? "\n" : "  - Lint fix: `" + fix_cmd + "`\n\n";
  prompt += "\n";
  // Without files the prompt has no restriction to particular files. lint_sources never reaches
  // this with an empty list, because it returns earlier.
  if (!modified_files.empty()) {
    prompt +=
        "\n"
        "Only the files listed below were modified and need linting. Ignore a listed\n"
        "file that the lint command does not cover (for example a Markdown file under\n"
        "a linter for another language). Do not lint or change any other file, even\n"
        "when the lint check reports errors in it: those errors are not part of your\n"
        "task.\n"
        "\n";
    for (std::size_t i = 0; i < modified_files.size(); ++i)
      prompt += (i ? "\n  - " : "  - ") + modified_files[i];
    prompt += "\n\n";
  } else {
    prompt += "\n";
  }
  prompt += "\nFollow this loop strictly a maximum of " + max +
            " times, or until the lint check reports no errors\n"
            "(for the target files if provided):\n"
            "  1) Run the lint check.\n"
            "  2) If errors are reported and a fix command is available, run it.\n"
            "  3) Run the lint check again.\n"
            "  4) If issues persist, make precise edits: inspect the files with `view_file`\n"
            "     and fix them with `patch_file` and `pattern_replace`.\n"
            "  5) Repeat steps 1-4 until the lint check succeeds, or a maximum of " +
            max +
            " times.\n"
            "\n"
            "`run_any_command` may need the user's permission to run a command, and the user\n"
            "may refuse it. When the user gives instructions or reasons with a refusal, follow\n"
            "them, and never repeat a command that was blocked or refused.\n"
            "\n"
            "# Output\n"
            "  - When all linting errors are fixed, respond with the single word \"SUCCESS\".\n"
            "  - When errors remain after " +
            max +
            " attempts, respond with a single string holding a comma separated list of the "
            "relative paths of the files that failed the linting checks.\n";
  return prompt;
}

}  // namespace lint

Awaitable<void> lint_sources() {
  logger::get_logger("root")->info("==LINT_SOURCES==");
  const Json linting = config_section("linting");
  // A missing "enabled" counts as false; any value py::truthy accepts enables linting.
  if (!py::truthy(linting.value("enabled", Json(false)))) {
    utils::cout("\nLinting not enabled (enable with /linting).", "yellow");
    co_return;
  }
  // Both commands are stripped, so a whitespace-only check command counts as not specified.
  const std::string check_cmd = py::strip(text_at(linting, "check"));
  const std::string fix_cmd = py::strip(text_at(linting, "fix"));
  if (check_cmd.empty()) {
    utils::cout("\nLinting command not specified.", "yellow");
    co_return;
  }
  const std::vector<std::string> modified_files = texts_at(current_issue(), "modified_files");
  // With no modified files the stage returns silently, printing nothing.
  if (modified_files.empty()) co_return;

  // run_failed_to_start separates a command that did not run or timed out from one that ran and
  // exited nonzero; only the former ends the stage.
  const Json initial = co_await utils::run_shell_command(check_cmd);
  if (run_failed_to_start(initial)) {
    utils::cout(kCommandFailed, "red");
    co_return;
  }
  if (run_passed(initial)) {
    utils::cout(lint::LINTING_PASS_MSG, "green");
    co_return;
  }
  if (!fix_cmd.empty()) {
    // The fixer's own exit status is ignored; only whether it started matters, and the recheck
    // decides.
    const Json fixed = co_await utils::run_shell_command(fix_cmd);
    if (run_failed_to_start(fixed)) {
      utils::cout("\nLinting fix command failed or timed out.", "red");
      co_return;
    }
    const Json recheck = co_await utils::run_shell_command(check_cmd);
    if (run_failed_to_start(recheck)) {
      utils::cout(kCommandFailed, "red");
      co_return;
    }
    if (run_passed(recheck)) {
      utils::cout(lint::LINTING_PASS_MSG, "green");
      co_return;
    }
  }

  // The roster is always at DEFAULT thinking, whatever level the issue sets.
  const auto models = ai::get_llm_roster(LlmPurpose::LINT_SOURCES, ThinkingLevel::DEFAULT,
                                         issue_llm_family(current_issue()));
  ai::LlmParams params;
  params.tools = std::vector<std::string>{"view_file", "patch_file", "pattern_replace",
                                          "run_any_command"};
  const Json outputs =
      co_await ai::ask_llm(models, lint::_build_prompt(check_cmd, fix_cmd, modified_files), params);
  // No plain answer becomes "", which fails the comparison and prints a single blank file line.
  const std::string answer = plain_answer(outputs).value_or("");
  // The comparison is exact: "success" in lower case, or "SUCCESS" with surrounding whitespace, is
  // printed as a file list.
  if (answer != "SUCCESS") {
    utils::cout(kStillFailing, "red");
    print_file_lines(split_commas(answer));
    co_return;
  }
  // The model's word alone is no proof: the check must pass again.
  const Json confirm = co_await utils::run_shell_command(check_cmd);
  if (run_failed_to_start(confirm)) {
    utils::cout(kCommandFailed, "red");
  } else if (run_passed(confirm)) {
    utils::cout(lint::LINTING_PASS_MSG, "green");
  } else {
    utils::cout(kStillFailing, "red");
    // Here the whole modified list is printed, not the model's, since the model claimed success.
    print_file_lines(modified_files);
  }
}

}  // namespace zemble::execution
