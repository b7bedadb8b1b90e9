/*
 * Asks a model, which has read-only tools and a safe-command tool, to name the project's test
 * command. The answer is then filtered: no text, or text meaning "none", gives nullopt. Otherwise
 * the command is shown to the user and passed through the same permission check as run_any_command
 * before it is returned.
 */
#include "zemble/execution/detect_test_command.hpp"

#include "zemble/ai/ask_llm.hpp"
#include "zemble/ai/tools/run_any_command.hpp"
#include "zemble/execution/stage_support.hpp"
#include "zemble/build_issue.hpp"
#include "zemble/logger.hpp"
#include "zemble/utils.hpp"

namespace zemble::execution {

namespace detection {

// Upper-cases ASCII letters only, then looks for "NONE" anywhere, so "none" or "None" also count,
// as does any command whose text holds those letters in sequence.
bool _means_none(const std::string& answer) {
  std::string upper = answer;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper.find("NONE") != std::string::npos;
}

}  // namespace detection

Awaitable<std::optional<std::string>> detect_test_command() {
  auto log = logger::get_logger("root");
  log->info("==DETECT_TEST_COMMAND==");
  const std::string prompt = co_await detection::_build_prompt();
  log->debug("{}", prompt);
  ai::LlmParams params;
  params.tools =
      std::vector<std::string>{"list_folder", "lookup_file_summaries", "view_file",
                               "run_safe_command"};
  const auto models = ai::get_llm_roster(LlmPurpose::DISCOVER_TESTS, ThinkingLevel::DEFAULT,
                                         issue_llm_family(current_issue()));
  const Json outputs = co_await ai::ask_llm(models, prompt, params);
  const std::optional<std::string> answer = plain_answer(outputs);
  // No text at all differs from an empty string; both end with no command, but only this one logs
  // "(no answer)".
  if (!answer) {
    log->info("Testing command: (no answer)");
    co_return std::nullopt;
  }
  log->info("Testing command: {}", *answer);
  if (detection::_means_none(*answer)) co_return std::nullopt;
  // An empty answer returns before the user is shown anything or asked for permission.
  if (answer->empty()) co_return answer;  // the caller treats it as no command

  // The command is the model's text: the user sees it, and it runs only as the shell tool would.
  tui::StyledText shown("\nDetected test command: ", "white");
  shown.append(ai::tools::visible_command(*answer), "blue");
  utils::cout(shown);
  // The permission prompt states the command's purpose; a refusal carries the user's reason, which
  // is logged.
  const ai::tools::CommandPermission permission = co_await ai::tools::ask_command_permission(
      *answer, "Use this command to run the project's tests.");
  if (!permission.allowed) {
    log->warn("Detected test command not used: {}: {}", *answer, permission.refusal);
    co_return std::nullopt;
  }
  co_return answer;
}

}  // namespace zemble::execution
