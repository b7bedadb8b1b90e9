#pragma once
// The chat mode: the loop that reads the user's lines, the answer turn that asks the model over the
// whole conversation with read-only tools, and the compaction that keeps that conversation within
// the models' context. Everything here runs on the loop; the conversation lives in ChatState.
#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zemble/support/task.hpp"

namespace zemble {

using Json = nlohmann::ordered_json;

// The placeholder of the empty input area while a chat runs.
inline constexpr const char* CHAT_INPUT_PLACEHOLDER =
    "Enter your chat message here (Ctrl+S/Ctrl+Enter to submit, /end to end the chat)";
// The answer given in place of one the model could not give.
inline constexpr const char* CHAT_APOLOGY = "Sorry, I couldn't generate a response. Please try again.";
// The tools offered to the chat model, in the order they are offered.
inline constexpr std::array<std::string_view, 7> CHAT_TOOLS = {
    "list_folder", "lookup_file_summaries", "view_file", "run_safe_command",
    "fetch_page",  "search_web",            "start_goal"};

// Runs one chat session until the input mode leaves CHAT, a low balance, a launched goal or a reset
// ends it. With `should_continue` and a conversation in ChatState it carries that conversation on;
// otherwise the first non-empty line starts a new one. An error outside the wait for an answer is
// logged and ends the chat with the prompt given back; Cancelled of the driver itself ends it too.
Awaitable<void> chat_driver(bool should_continue = false);

// Starts a new conversation: chat_log holds the system message and the greeting, visible_chat_log
// the greeting, the thinking level is DEFAULT. Errors of the system message pass (chat_log is then
// empty and visible_chat_log unchanged).
Awaitable<void> prep_chat();

// The chat's system message: fixed instructions, where the README can be fetched, and the outline
// of the project's files (computed anew). Errors of the outline pass.
Awaitable<std::string> build_chat_system_message();

// One answer turn over ChatState::chat_log (which already ends with `user_message`): compaction,
// then one request with CHAT_TOOLS at the chat's thinking level. Returns the answer text, or
// CHAT_APOLOGY when the request fails or answers nothing. Cancelled and ZembleAbortChat pass, as do
// errors of compaction.
Awaitable<std::string> respond_to_user(std::string user_message);

// Shortens chat_log when its tokens exceed CHAT_TOKEN_THRESHOLD: first the tool traffic goes, then,
// with enough conversation, one middle block is replaced by an LLM-written summary. At most one LLM
// request; a failed summary is logged and leaves the log without its tool traffic only.
Awaitable<void> compact_chat_log_if_needed();

// Exposed for tests.
void _remove_tool_messages();
Awaitable<void> _perform_compaction();
// The inclusive block (user message first, assistant message last) that one summary replaces, or
// nullopt when none qualifies.
std::optional<std::pair<std::size_t, std::size_t>> _select_compaction_block(const Json& history,
                                                                           long long target_count);
// The summary text, or nullopt when the request failed or answered nothing. Cancelled passes.
Awaitable<std::optional<std::string>> _generate_summary(Json messages);

}  // namespace zemble
