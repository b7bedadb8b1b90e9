/*
 * Runs the project's configured build command and reports the outcome; when the build fails, it
 * asks a tool-using model to repair it. The flow is one run, then an early exit when the command
 * could not run or already passes. Otherwise _build_prompt embeds the failed run's result, then
 * ask_llm runs with the editing and shell tools, and the build is run once more to confirm. Only
 * the confirmation run decides a final success message.
 */
#include "zemble/execution/compile_project.hpp"

#include "zemble/ai/ask_llm.hpp"
#include "zemble/execution/stage_support.hpp"
#include "zemble/build_issue.hpp"
#include "zemble/logger.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::execution {

namespace {

// Shared by the first run and the confirmation run: it is printed when the command could not be
// started or timed out, which is distinct from a build that ran and failed.
constexpr const char* kRunFailed = "\nProject build failed or timed out.";

}  // namespace

namespace build {

// The attempt limit appears three times, and the model is told to answer exactly "SUCCESS";
// compile_project relies on that exact word. The previous run's result is shown as JSON indented
// by 2, and the folder tree is awaited first because it comes from an asynchronous helper.
Awaitable<std::string> _build_prompt(std::string build_cmd, nlohmann::ordered_json result) {
  const std::string max = std::to_string(MAX_ATTEMPTS);
  const std::string tree = co_await folder_tree_text();
  co_return "\n# Task\n"
            "You are a build assistant with access to filesystem tools. Your task is to get the\n"
            "project to build successfully.\n"
            "\n"
            "Iterate over the following steps strictly a maximum of " +
      max +
      " times:\n"
      "    1) If the build failed, inspect the relevant files with `view_file`.\n"
      "    2) Make precise edits with `patch_file` or `pattern_replace` where needed to fix the\n"
      "       build. Never modify files through shell commands.\n"
      "    3) Run any other operation the build needs, such as installing libraries or\n"
      "       packages, with `run_any_command`.\n"
      "    4) Re-run the build command with `run_any_command` to see whether issues remain.\n"
      "    5) Repeat steps 1-4 until the build succeeds or a maximum of\n"
      "       " +
      max +
      " times.\n"
      "\n"
      "Build command: `" +
      build_cmd +
      "`\n"
      "\n"
      "Important restrictions:\n"
      "    - Only modify the files that the build needs in order to succeed.\n"
      "\n"
      "Available tools:\n"
      "    - `list_folder`: List the contents of a directory.\n"
      "    - `view_file`: Read the contents of files.\n"
      "    - `patch_file`: Edit a file.\n"
      "    - `pattern_replace`: Make replacements in a file by regular expression.\n"
      "    - `run_any_command`: Execute shell commands.\n"
      "    - `fetch_page`: Retrieve a web page.\n"
      "    - `search_web`: Run queries on the web.\n"
      "\n"
      "`run_any_command` may need the user's permission to run a command, and the user may\n"
      "refuse it. When the user gives instructions or reasons with a refusal, follow them, and\n"
      "never repeat a command that was blocked or refused.\n"
      "\n"
      "# Context\n"
      "The previous build run produced the following output:\n"
      "```json\n" +
      py::dumps(result, 2) +
      "\n```\n"
      "\n"
      "# Codebase Folder Structure\n" +
      tree +
      "\n"
      "\n"
      "# Output\n"
      "    - When the build succeeds, respond with the single word \"SUCCESS\".\n"
      "    - When the build still fails after " +
      max +
      " attempts, respond with a short description (<150 chars) of why the build failed.\n";
}

}  // namespace build

Awaitable<void> compile_project() {
  logger::get_logger("root")->info("==COMPILE_PROJECT==");
  const std::string build_cmd = py::strip(text_at(config_section("building"), "command"));
  const Json initial_result = co_await utils::run_shell_command(build_cmd);
  // A command that never started leaves nothing for the model to repair, so the stage stops
  // without calling it.
  if (run_failed_to_start(initial_result)) {
    utils::cout(kRunFailed, "red");
    co_return;
  }
  if (run_passed(initial_result)) {
    utils::cout("\nProject build succeeded!", "green");
    co_return;
  }
  // list_folder is offered too: the prompt names it, and it only reads.
  ai::LlmParams params;
  // These tool names must match those listed in the prompt; the model can call only the tools
  // named here.
  params.tools = std::vector<std::string>{"list_folder",     "view_file",  "patch_file",
                                          "pattern_replace", "run_any_command", "fetch_page",
                                          "search_web"};
  // The model list depends on this stage's purpose and on the LLM family recorded on the current
  // issue.
  const auto models = ai::get_llm_roster(LlmPurpose::COMPILE_PROJECT, ThinkingLevel::DEFAULT,
                                         issue_llm_family(current_issue()));
  const std::string prompt = co_await build::_build_prompt(build_cmd, initial_result);
  const Json outputs = co_await ai::ask_llm(models, prompt, params);
  // No text from the model becomes "", which fails the check below and prints an empty reason
  // line.
  const std::string answer = plain_answer(outputs).value_or("");
  // The comparison is exact, so "SUCCESS." or "success" counts as failure and is printed as the
  // model's reason.
  if (answer != "SUCCESS") {
    utils::cout("\nBuild failed.", "red");
    utils::cout(answer, "white");
    co_return;
  }
  // The model's word alone is no proof: the build must pass again.
  const Json confirm = co_await utils::run_shell_command(build_cmd);
  // Three outcomes: not started or timed out, passed, or ran and failed; none of them throws.
  if (run_failed_to_start(confirm))
    utils::cout(kRunFailed, "red");
  else if (run_passed(confirm))
    utils::cout("\nBuild succeeded!", "green");
  else
    utils::cout("\nBuild failed.", "red");
}

}  // namespace zemble::execution
