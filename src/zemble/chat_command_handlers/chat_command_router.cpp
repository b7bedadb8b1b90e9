/*
 * Splits a typed chat line into words and runs the handler that CHAT_COMMANDS pairs with its first
 * word. Each run_ adapter passes the remaining words to its handler in the form that handler
 * takes. /load alone is started as a background task, so dispatch returns before loading finishes;
 * the other handlers finish before it returns.
 */
#include "zemble/chat_command_handlers/chat_command_router.hpp"

#include <optional>

#include "zemble/chat_command_handlers/on_chat_end_command.hpp"
#include "zemble/chat_command_handlers/on_chat_help_command.hpp"
#include "zemble/chat_command_handlers/on_chat_load_command.hpp"
#include "zemble/chat_command_handlers/on_chat_save_command.hpp"
#include "zemble/chat_command_handlers/on_chat_thinking_command.hpp"
#include "zemble/completions.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::chat_command_handlers {

namespace {

// The first argument word, or nullopt when none was typed, so the handlers can tell "no name" from
// a name.
std::optional<std::string> first_word(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  return args.front();
}

void run_save(const std::vector<std::string>& args) {
  if (args.size() > 1) {
    utils::cout("\nUsage: /save [filename]", "red");
    return;
  }
  on_chat_save_command(first_word(args));
}

void run_load(const std::vector<std::string>& args) {
  utils::background_task(on_chat_load_command(first_word(args)), "chat load");
}

void run_thinking(const std::vector<std::string>& args) { on_chat_thinking_command(args); }
void run_end(const std::vector<std::string>&) { on_chat_end_command(); }
void run_help(const std::vector<std::string>&) { on_chat_help_command(); }

}  // namespace

// /end, /quit and /exit share one handler; names must be lower case because the router lower-cases
// the typed word before comparing.
const std::vector<ChatCommand> CHAT_COMMANDS = {
    {"/save", run_save}, {"/load", run_load}, {"/thinking", run_thinking}, {"/end", run_end},
    {"/quit", run_end},  {"/exit", run_end},  {"/help", run_help},
};

bool is_chat_command_word(std::string_view word) {
  for (const auto& c : CHAT_COMMANDS)
    if (c.name == word) return true;
  return false;
}

bool dispatch_chat_command(const std::string& command_str) {
  std::vector<std::string> words = py::split_whitespace(command_str);
  if (words.empty()) return false;
  const std::string command = lower_utf8(words.front());
  // The command word is dropped so handlers receive only its arguments.
  words.erase(words.begin());
  for (const auto& c : CHAT_COMMANDS) {
    if (c.name != command) continue;
    c.run(words);
    return true;
  }
  return false;
}

}  // namespace zemble::chat_command_handlers
