// Compaction of the chat's message list (declared in chat_driver.hpp). The block to summarise is
// found before the summary request and applied after it, so the list's generation is checked on
// the way back: a conversation replaced meanwhile (/load) is left as it is.
#include <cmath>
#include <exception>

#include "zemble/ai/ask_llm.hpp"
#include "zemble/ai/llm.hpp"
#include "zemble/chat_driver.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"

namespace zemble {

namespace {

// A missing or null key gives "" and a non-string value gives its JSON text, so counting and
// summarising cope with tool payloads.
std::string text_of(const Json& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// Counts only message contents; roles and tool_calls add nothing.
long long total_tokens(const Json& log) {
  long long total = 0;
  for (const Json& m : log) total += ai::count_tokens(text_of(m, "content"));
  return total;
}

// Tool results and assistant messages carrying a non-empty tool_calls list; plain assistant
// replies are kept.
bool is_tool_traffic(const Json& m) {
  const std::string role = text_of(m, "role");
  if (role == "tool") return true;
  if (role != "assistant") return false;
  auto it = m.find("tool_calls");
  return it != m.end() && !it->is_null() && !it->empty();
}

// The role where the block choice reads roles strictly: every message must have one.
const std::string& role_at(const Json& history, std::size_t i) {
  // at() throws when the index is out of range or a message has no role; get_ref throws for a
  // non-string role.
  return history.at(i).at("role").get_ref<const std::string&>();
}

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

Awaitable<void> compact_chat_log_if_needed() {
  ChatState& chat = get_chat_state();
  // Cheap stages come before any model call: nothing under the threshold, then tool traffic is
  // dropped, and only with at least CHAT_MIN_MESSAGES user and assistant messages is a block
  // summarised.
  if (!chat.chat_log.is_array() || chat.chat_log.empty()) co_return;
  if (total_tokens(chat.chat_log) <= env::CHAT_TOKEN_THRESHOLD) co_return;
  _remove_tool_messages();
  if (total_tokens(chat.chat_log) <= env::CHAT_TOKEN_THRESHOLD) co_return;
  std::size_t conversation = 0;
  for (const Json& m : chat.chat_log) {
    const std::string role = text_of(m, "role");
    if (role == "user" || role == "assistant") ++conversation;
  }
  if (conversation < env::CHAT_MIN_MESSAGES) co_return;
  logger::root_log()->info("Compacting chat log due to token limit exceedance.");
  co_await _perform_compaction();
}

void _remove_tool_messages() {
  ChatState& chat = get_chat_state();
  Json kept = Json::array();
  for (const Json& m : chat.chat_log)
    if (!is_tool_traffic(m)) kept.push_back(m);
  chat.chat_log = std::move(kept);
}

Awaitable<void> _perform_compaction() {
  ChatState& chat = get_chat_state();
  const double n = static_cast<double>(chat.chat_log.size());
  // nearbyint rounds an exact half to the even neighbour under the default rounding mode.
  const auto target_count =
      static_cast<long long>(std::nearbyint(n * env::CHAT_COMPACTION_PERCENT));
  const auto block = _select_compaction_block(chat.chat_log, target_count);
  if (!block) co_return;
  const auto [start, end] = *block;
  Json selected = Json::array();
  for (std::size_t i = start; i <= end; ++i) selected.push_back(chat.chat_log[i]);
  const unsigned long long generation = chat.log_generation;
  const std::size_t size_before = chat.chat_log.size();
  const std::optional<std::string> summary = co_await _generate_summary(selected);
  if (!summary || summary->empty()) co_return;
  // The size check also catches messages added or removed meanwhile, after which start..end would
  // point at other messages.
  if (chat.log_generation != generation || !chat.chat_log.is_array() ||
      chat.chat_log.size() != size_before) {
    logger::root_log()->info(
        "The chat log changed while its summary was made; it is left as it is.");
    co_return;
  }
  Json summary_msg = {{"role", "assistant"},
                      {"content", "### Conversation Summary (" + std::to_string(selected.size()) +
                                      " messages summarized)\n\n" + *summary}};
  Json rebuilt = Json::array();
  // The messages before the block, the summary in the block's place and the messages after it,
  // moved out of the old list, which is replaced at once.
  for (std::size_t i = 0; i < start; ++i) rebuilt.push_back(std::move(chat.chat_log[i]));
  rebuilt.push_back(std::move(summary_msg));
  for (std::size_t i = end + 1; i < chat.chat_log.size(); ++i)
    rebuilt.push_back(std::move(chat.chat_log[i]));
  chat.chat_log = std::move(rebuilt);
}

std::optional<std::pair<std::size_t, std::size_t>> _select_compaction_block(
    const Json& history, long long target_count) {
  const long long n = static_cast<long long>(history.size());
  if (n == 0) return std::nullopt;
  long long first = 0;
  while (first < n && role_at(history, first) == "system") ++first;
  // A list of only system messages is treated as starting at 0.
  if (first == n) first = 0;
  // The block is centred on the middle of the messages after leading system ones: e.g. first 1, n
  // 11 and target 4 give mid 6, half 2, start 4 and end 7.
  const long long mid = (first + n) / 2;
  // Floor division, as target counts are never negative here but the rule is stated for floors.
  const long long half = target_count >= 0 ? target_count / 2 : -((-target_count + 1) / 2);
  long long start = std::max(first, mid - half);
  long long end = std::min(start + target_count - 1, n - 1);
  if (start >= n || end < 0) return std::nullopt;
  while (start > first && role_at(history, start) != "user") --start;
  if (role_at(history, start) != "user")
    while (start < n && role_at(history, start) != "user") ++start;
  while (end < n - 1 && role_at(history, end) != "assistant") ++end;
  if (role_at(history, end) != "assistant")
    while (end > start && role_at(history, end) != "assistant") --end;
  // The block must span at least two messages, from a user message to an assistant message;
  // otherwise nothing is compacted.
  if (start >= end || start >= n || role_at(history, start) != "user" ||
      role_at(history, end) != "assistant")
    return std::nullopt;
  return std::pair<std::size_t, std::size_t>(start, end);
}

// Flattens the block into "ROLE: content" lines and asks the summaries model; an empty or
// non-string first answer gives nullopt.
Awaitable<std::optional<std::string>> _generate_summary(Json messages) {
  std::string text;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i) text += "\n";
    text += upper_ascii(text_of(messages[i], "role")) + ": " + text_of(messages[i], "content");
  }
  const std::string prompt =
      "Please provide a concise bulleted summary of the following conversation segment:\n\n" + text;
  std::exception_ptr error;
  try {
    const Json response = co_await ai::ask_llm(ai::get_llm_roster(LlmPurpose::SUMMARIES), prompt);
    const Json& first = ai::first_answer(response);
    if (!first.is_string() || first.get<std::string>().empty()) co_return std::nullopt;
    co_return first.get<std::string>();
  } catch (...) {
    error = std::current_exception();
  }
  // Cancellation passes; other failures are logged and give nullopt, so the chat log is left
  // unchanged.
  if (is_cancelled(error)) std::rethrow_exception(error);
  logger::root_log()->error("Error generating compaction summary: {}", describe(error));
  co_return std::nullopt;
}

}  // namespace zemble
