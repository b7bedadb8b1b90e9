/*
 * Runs chat mode. chat_driver calls chat_pass again and again while the input mode stays CHAT.
 * Each pass reads a line, routes slash commands, appends the user message to both logs and checks
 * the balance. It then awaits an answer from respond_to_user, which runs as a separate task.
 * prep_chat runs on the first non-empty line and seeds chat_log with the system message from
 * build_chat_system_message and the greeting. ChatState is the shared state: chat_log goes to the
 * model, visible_chat_log holds what the user sees, log_generation changes when a conversation is
 * replaced, and current_chat_task lets a reset cancel the running answer.
 */
#include "zemble/chat_driver.hpp"

#include <exception>

#include "zemble/ai/ask_llm.hpp"
#include "zemble/ai/llm.hpp"
#include "zemble/analytics.hpp"
#include "zemble/balance.hpp"
#include "zemble/chat_command_handlers/chat_command_router.hpp"
#include "zemble/chat_command_handlers/on_chat_end_command.hpp"
#include "zemble/chat_command_handlers/on_chat_help_command.hpp"
#include "zemble/codebase_outline.hpp"
#include "zemble/completions.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble {

namespace {

// The assistant's opening entry in both logs after prep_chat; chat_driver prints the same words as
// its own literal, so the two must be changed together.
constexpr const char* GREETING = "How can I help?";

// The model's standing instructions, byte for byte (the trailing blank, the em dashes, the
// misspelt tool name and the doubled "the" included).
constexpr const char* INSTRUCTIONS =
    "\n"
    "- You are a helpful coding assistant called Zemble. Your role is to engage \n"
    "  in a conversation with the user.\n"
    "\n"
    "- Focus on being a conversational partner. **Chat mode is for discussion,\n"
    "  planning, and read-only analysis\u2014not code changes.**\n"
    "\n"
    "- You must not perform any file modifications or other similar actions\n"
    "  (chat tools are read-only).\n"
    "\n"
    "- **Always** output your answer using Markdown to make it clear\n"
    "  and legible. Code **must** be enclosed with code fences.\n"
    "\n"
    "- You have access to the following tools that can help you answer questions\n"
    "  about the user's codebase:\n"
    "    - `list_folder`: List the contents of a directory in the codebase.\n"
    "    - `lookup_file_summaries`: Get summaries of one or more files in the codebase.\n"
    "    - `view_file`: Read the contents of a specific file in the codebase.\n"
    "    - `run_safe_command`: Execute limited shell commands to gather information.\n"
    "    - `fetch_page`: Fetch the contents of a URL provided by the user.\n"
    "    - `search_web`: Perform a Google search to find relevant information.\n"
    "    - `start_goal`: Initiates a new goal process **and prepopulates the\n"
    "      input box with a proposed goal** (in Markdown format). Use when the\n"
    "      user wants to generate/start working on a new goal (e.g., for file\n"
    "      changes).\n"
    "\n"
    "- Use `list_folder` and `lookup_file_summaries` to quickly understand folders and\n"
    "  files; then if required, use `view_file` if you need a deeper understanding\n"
    "  of a file.\n"
    "\n"
    "- Summaries might not contain information about certain functions, classes\n"
    "  or variables. This could be because the summary is incomplete or doesn't\n"
    "  exist. In such cases use shell commands like grep via the\n"
    "  `run_safe_command` tool to find the information you need.\n"
    "\n"
    "- You may also use the `run_safe_command` tool to execute various shell\n"
    "  commands to help you achieve your task. E.g. running git commands,\n"
    "  grep, etc.\n"
    "\n"
    "- If the user provides a URL and asks you to refer to it, you can use\n"
    "  the `fetch_page` tool to download the contents of the URL to use as\n"
    "  context.\n"
    "\n"
    "- If the user asks for information that may require up-to-date web\n"
    "  information, you can use the `search_web` tool to perform a Google\n"
    "  search and retrieve relevant information.\n"
    "\n"
    "- **For code changes**: Explain you can't modify\n"
    "  files in chat, but propose a clear **goal statement** (in Markdown).\n"
    "  **If they explicitly confirm/agree**, use `start_goal` with that goal\n"
    "  to switch to goal mode. **Never launch without confirmation**\u2014ask first!\n"
    "\n"
    "- When generating a goal statement, **do not** include any directives like\n"
    "  `#no-clarify`, `#full-auto`, etc.\n"
    "\n"
    "- **Do not** mention tool names in your responses to the user; instead,\n"
    "  mention what you did or could do. e.g. Instead of saying \"I can use the\n"
    "  the `stat_goal` tool to start working on that\", say \"I can launch a goal\n"
    "  to start working on that\".\n"
    "\n"
    "- **Do not** include instructions on what to commit in the goal statement.\n";

// Built on each call because the README location comes from env::readme_url(); it sits between the
// instructions and the codebase outline in the system message.
std::string help_context() {
  return "\n"
         "You might be asked questions on how to use the Zemble console\n"
         "app; information on how to use it is available from the README\n"
         "that can be downloaded from " +
         env::readme_url() +
         " using\n"
         "the `fetch_page` tool.\n";
}

// One log entry in the shape both logs and the model request use; ordered_json keeps "role" before
// "content".
Json message(const char* role, std::string content) {
  return Json{{"role", role}, {"content", std::move(content)}};
}

// Appends `m` to `log`, making a list of a log that holds none.
void append(Json& log, const Json& m) {
  // Any non-array value is replaced, so an object or string held there is dropped rather than
  // extended.
  if (!log.is_array()) log = Json::array();
  log.push_back(m);
}

// The loop and the cancelled-answer path both read this; leaving CHAT mode, as /end does, stops
// the loop before its next pass.
bool in_chat_mode() { return get_workflow_state().input_mode == InputMode::CHAT; }

// With no terminal application registered this throws inside chat_pass, which the driver logs
// before ending the chat.
ZembleTui& tui() {
  ZembleTui* t = get_state().tui;
  if (!t) throw std::logic_error("the chat needs the terminal application");
  return *t;
}

// `end` makes chat_driver return at once without calling on_chat_end_command; `next` reads another
// line.
enum class Pass { next, end };

// The wait for one answer (the turn runs as its own task so the reset can cancel it alone). The
// answer, or nullopt when the pass ends without one; `end` then says whether the session ends.
struct AnswerOutcome {
  std::optional<std::string> response;
  bool end = false;
};

// The answer runs as its own task, recorded in current_chat_task, so a reset can cancel it without
// cancelling the loop. A cancelled answer gives an empty outcome with end false, so the user can
// type again. ZembleAbortChat gives end true. Any other error is logged and shown as CHAT_APOLOGY.
Awaitable<AnswerOutcome> await_answer(const std::string& user_message) {
  ChatState& chat = get_chat_state();
  TaskOf<std::string> task = spawn_task_of(respond_to_user(user_message), "chat answer");
  chat.current_chat_task = task;
  // The error is captured rather than handled in place, so that the task slot is cleared below on
  // success and failure alike.
  std::exception_ptr error;
  std::optional<std::string> response;
  try {
    response = co_await task.get();
  } catch (...) {
    error = std::current_exception();
  }
  // Cleared by identity: a later session's answer task is not ours to clear.
  if (chat.current_chat_task && *chat.current_chat_task == task) chat.current_chat_task.reset();
  if (!error) co_return AnswerOutcome{std::move(response)};
  if (is_cancelled(error)) {
    // Input is given back only if the mode is still CHAT; after a switch away, the input stays as
    // the new mode set it.
    if (in_chat_mode()) tui().enable_input(CHAT_INPUT_PLACEHOLDER);
    co_return AnswerOutcome{};
  }
  try {
    std::rethrow_exception(error);
  } catch (const ZembleAbortChat&) {
    co_return AnswerOutcome{std::nullopt, true};
  } catch (const std::exception& e) {
    logger::root_log()->error("Exception while awaiting chat response task: {}", e.what());
  } catch (...) {
    logger::root_log()->error("Exception while awaiting chat response task: unknown error");
  }
  co_return AnswerOutcome{std::string(CHAT_APOLOGY)};
}

// Starts true and stays true until prep_chat has run; it is false from the start when an existing
// conversation is continued.
struct Session {
  bool should_prep_chat = true;
};

// One pass of the loop: read a line and handle it.
Awaitable<Pass> chat_pass(Session& s) {
  ZembleTui& t = tui();
  t.enable_input(CHAT_INPUT_PLACEHOLDER);
  const std::string user_message = py::strip(co_await t.wait_for_input());
  // A blank or whitespace-only line is ignored and does not prepare the conversation.
  if (user_message.empty()) co_return Pass::next;
  // Runs before command routing, so even a slash command as the first line starts a fresh
  // conversation.
  if (s.should_prep_chat) {
    co_await prep_chat();
    s.should_prep_chat = false;
  }
  if (user_message.starts_with("/")) {
    // The first word is compared case-insensitively, e.g. "/END now" gives "/end". The line cannot
    // be empty here because it starts with "/".
    const std::string command_token = lower_utf8(py::split_whitespace(user_message).front());
    if (chat_command_handlers::is_chat_command_word(command_token)) {
      chat_command_handlers::dispatch_chat_command(user_message);
      co_return Pass::next;
    }
    // Words known only to command mode get a hint; any other slash line falls through and goes to
    // the model as ordinary text.
    if (get_state().command_ref.contains(command_token)) {
      utils::cout(
          "\nSome commands can only be run in command mode. Please exit chat mode using /end to "
          "enter command mode.",
          "yellow");
      co_return Pass::next;
    }
  }
  utils::cout("\n" + user_message, "blue");
  t.disable_input("Thinking");
  ChatState& chat = get_chat_state();
  const Json user = message("user", user_message);
  append(chat.chat_log, user);
  append(chat.visible_chat_log, user);
  // prep_chat increments log_generation, so a conversation started while this answer runs makes
  // the value differ after the await.
  const unsigned long long generation = chat.log_generation;
  // The user message stays in both logs without an answer; receive_command hands input back to
  // command mode, and Pass::end stops the loop.
  if (!co_await balance::ensure_balance()) {
    utils::cout("\nInsufficient balance, unable to continue.", "red");
    analytics::track_low_balance(get_state().auth.user_id);
    utils::receive_command();
    co_return Pass::end;
  }
  AnswerOutcome outcome = co_await await_answer(user_message);
  // A missing response means cancelled (go on) or aborted (end).
  if (!outcome.response) co_return outcome.end ? Pass::end : Pass::next;
  utils::cout("");
  // Printed before the generation check, so a discarded answer is still shown.
  utils::cout(*outcome.response, "markdown");
  // A conversation loaded while the answer ran is not the one the answer belongs to.
  if (chat.log_generation != generation) {
    logger::root_log()->info(
        "The conversation was replaced while the answer ran; the answer is not kept.");
    co_return Pass::next;
  }
  // An apology stands in the logs as a normal assistant message.
  const Json answer = message("assistant", *outcome.response);
  append(chat.chat_log, answer);
  append(chat.visible_chat_log, answer);
  co_return Pass::next;
}

}  // namespace

// Continuing needs both the flag and a non-empty chat_log array. Otherwise should_prep_chat stays
// true, and the old log is replaced on the first non-empty line.
Awaitable<void> chat_driver(bool should_continue) {
  ChatState& chat = get_chat_state();
  const bool already_prepped = chat.chat_log.is_array() && !chat.chat_log.empty();
  get_workflow_state().input_mode = InputMode::CHAT;
  Session s;
  if (should_continue && already_prepped) {
    utils::cout("\nContinuing previous chat conversation.", "green");
    s.should_prep_chat = false;
  } else {
    utils::cout("\nStarting chat session.", "green");
    chat_command_handlers::on_chat_help_command();
    utils::cout("\nHow can I help?", "default");
  }
  while (in_chat_mode()) {
    std::exception_ptr error;
    try {
      // Pass::end returns directly and skips on_chat_end_command.
      if (co_await chat_pass(s) == Pass::end) co_return;
    } catch (...) {
      error = std::current_exception();
    }
    if (!error) continue;
    // Cancellation of the driver itself ends the chat through the same path as /end, so the prompt
    // is given back.
    if (is_cancelled(error)) {
      chat_command_handlers::on_chat_end_command();
      logger::root_log()->debug("Chat session cancelled by user (Ctrl+R).");
      co_return;
    }
    // Left alone, the input would stay in chat mode with nobody reading it.
    logger::root_log()->error("Chat session ended by an error: {}", describe(error));
    chat_command_handlers::on_chat_end_command();
    co_return;
  }
}

// chat_log is emptied and the generation bumped before the outline await. Any pass that took the
// old generation then drops its answer. If the system message throws, chat_log stays empty and
// visible_chat_log keeps its old contents.
Awaitable<void> prep_chat() {
  ChatState& chat = get_chat_state();
  chat.chat_log = Json::array();
  ++chat.log_generation;
  chat.thinking_level = ThinkingLevel::DEFAULT;
  std::string system = co_await build_chat_system_message();
  chat.chat_log.push_back(message("system", std::move(system)));
  chat.chat_log.push_back(message("assistant", GREETING));
  // The system message is kept out of the visible log; only the greeting is shown.
  chat.visible_chat_log = Json::array({message("assistant", GREETING)});
}

// The project outline is recomputed on every call. The text is laid out as newline, instructions,
// blank line, help context, blank line, codebase context, newline.
Awaitable<std::string> build_chat_system_message() {
  auto files = get_project_state().project_files();
  const std::string codebase_desc = co_await codebase_outline(*files);
  const std::string codebase_context =
      "\nHere's the codebase structure to help you answer questions regarding the codebase:\n\n" +
      codebase_desc + "\n";
  co_return "\n" + std::string(INSTRUCTIONS) + "\n\n" + help_context() + "\n\n" + codebase_context +
      "\n";
}

// Compaction runs outside the try, so its errors reach await_answer. The request carries the whole
// chat_log. An answer that is not a non-empty string becomes CHAT_APOLOGY.
Awaitable<std::string> respond_to_user(std::string user_message) {
  ChatState& chat = get_chat_state();
  co_await compact_chat_log_if_needed();
  // Compaction may leave a non-list log; it is reset so that params.messages is always an array.
  if (!chat.chat_log.is_array()) chat.chat_log = Json::array();
  std::exception_ptr error;
  try {
    ai::LlmParams params;
    params.messages = chat.chat_log;
    params.tools = std::vector<std::string>(CHAT_TOOLS.begin(), CHAT_TOOLS.end());
    const auto models = ai::get_llm_roster(LlmPurpose::CHAT, chat.thinking_level);
    const Json response = co_await ai::ask_llm(models, user_message, std::move(params));
    const Json& first = ai::first_answer(response);
    if (first.is_string() && !first.get<std::string>().empty()) co_return first.get<std::string>();
    co_return std::string(CHAT_APOLOGY);
  } catch (...) {
    error = std::current_exception();
  }
  // Cancellation and ZembleAbortChat are rethrown so that await_answer can tell a reset from an
  // abort; other request errors are logged and answered with CHAT_APOLOGY here.
  if (is_cancelled(error)) std::rethrow_exception(error);
  try {
    std::rethrow_exception(error);
  } catch (const ZembleAbortChat&) {
    throw;
  } catch (const std::exception& e) {
    logger::root_log()->error("Error during chat AI call: {}", e.what());
  } catch (...) {
    logger::root_log()->error("Error during chat AI call: unknown error");
  }
  co_return std::string(CHAT_APOLOGY);
}

}  // namespace zemble
