// Compaction of the chat's message list: the block choice as the Part's table, and whole runs
// against the stand-in's scripted model.
#include <gtest/gtest.h>

#include "unit/llm/llm_fixture.hpp"
#include "zemble/chat_driver.hpp"
#include "zemble/env.hpp"
#include "zemble/state.hpp"

namespace zemble::testing {
namespace {

// Content defaults to x so that generated logs compare equal.
Json msg(const char* role, std::string content = "x") {
  return {{"role", role}, {"content", std::move(content)}};
}

// S, U, A ... from a letter code.
Json log_of(const std::string& code) {
  Json log = Json::array();
  // Any letter other than S or U becomes an assistant message.
  for (char c : code) log.push_back(msg(c == 'S' ? "system" : c == 'U' ? "user" : "assistant"));
  return log;
}

// The pair holds the first and last index, both included: 3..8 is six messages, matching the
// summary count in the run below. In each table case the block starts on a user message and ends
// on an assistant message, and it never includes index 0. A target of 0, an empty log, or a log
// with no user message followed by an assistant message gives nullopt.
TEST(ChatCompaction, BlockChoice) {
  using Block = std::optional<std::pair<std::size_t, std::size_t>>;
  const struct {
    const char* log;
    long long target;
    Block block;
  } kCases[] = {
      {"SUAUAUAUAU", 5, std::pair<std::size_t, std::size_t>{3, 8}},
      {"SUAUAUAUAU", 4, std::pair<std::size_t, std::size_t>{3, 6}},
      {"SUAUAUAUAU", 1, std::pair<std::size_t, std::size_t>{5, 6}},
      {"SUAUAUAUAU", 0, std::nullopt},
      {"SUAUAUAUAU", 20, std::pair<std::size_t, std::size_t>{1, 8}},
      {"SAAAU", 3, std::nullopt},
      {"SUUUA", 3, std::pair<std::size_t, std::size_t>{2, 4}},
      {"", 3, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.log) + " / " + std::to_string(c.target));
    EXPECT_EQ(_select_compaction_block(log_of(c.log), c.target), c.block);
  }
}

class ChatCompactionRun : public LlmStandin {
 protected:
  // A content whose tokens alone pass the threshold.
  static std::string huge() { return std::string(env::CHAT_TOKEN_THRESHOLD * 8, 'a'); }
  // An assistant tool call whose content alone is oversized.
  static Json tool_call() {
    return {{"role", "assistant"}, {"content", huge()}, {"tool_calls", Json::array({{{"id", "1"}}})}};
  }
};

// An empty log and a small log are left as they are, and no model request is made.
TEST_F(ChatCompactionRun, AtOrBelowTheThresholdNothingChanges) {
  ChatState& chat = get_chat_state();
  chat.chat_log = Json::array();
  run_until_complete(compact_chat_log_if_needed());
  EXPECT_EQ(chat.chat_log, Json::array());
  chat.chat_log = Json::array({msg("system"), msg("tool", "small"), msg("user")});
  const Json before = chat.chat_log;
  run_until_complete(compact_chat_log_if_needed());
  EXPECT_EQ(chat.chat_log, before);
  EXPECT_TRUE(requests().empty());
}

// The oversized tool call and its tool reply are dropped without asking the model. An assistant
// message with an empty tool_calls list stays, and the visible log is untouched.
TEST_F(ChatCompactionRun, ToolTrafficGoesFirst) {
  ChatState& chat = get_chat_state();
  Json kept_call = {{"role", "assistant"}, {"content", "ok"}, {"tool_calls", Json::array()}};
  chat.chat_log = Json::array({msg("system"), msg("user"), tool_call(), msg("tool", "t"), kept_call});
  chat.visible_chat_log = Json::array({msg("user")});
  run_until_complete(compact_chat_log_if_needed());
  EXPECT_EQ(chat.chat_log, Json::array({msg("system"), msg("user"), kept_call}));
  EXPECT_EQ(chat.visible_chat_log, Json::array({msg("user")}));
  EXPECT_TRUE(requests().empty());
}

// The scripted model answers only a request that contains the summary prompt. Messages 3..8 become
// one assistant summary, leaving the first three, the summary and the last user message: 10 - 6 +
// 1 = 5.
TEST_F(ChatCompactionRun, MiddleBlockBecomesASummary) {
  scenario(Json::array({{{"contains", "Please provide a concise bulleted summary"},
                         {"reply", {{"text", "- they talked"}}}}}));
  ChatState& chat = get_chat_state();
  // S U A U A U A U A U with a huge first answer (outside the block): target 5, block 3..8.
  chat.chat_log = log_of("SUAUAUAUAU");
  chat.chat_log[2]["content"] = huge();
  run_until_complete(compact_chat_log_if_needed());
  ASSERT_EQ(chat.chat_log.size(), 5u);
  EXPECT_EQ(chat.chat_log[3],
            msg("assistant", "### Conversation Summary (6 messages summarized)\n\n- they talked"));
  EXPECT_EQ(chat.chat_log[4], msg("user"));
  const Json reqs = requests();
  ASSERT_EQ(reqs.size(), 1u);
  // In the dumped request the newline appears escaped, showing that the block is sent as
  // role-labelled lines.
  EXPECT_NE(reqs[0].dump().find("USER: x\\nASSISTANT: "), std::string::npos);
}

// A 500 reply leaves the log exactly as it was, and the error is logged rather than thrown.
TEST_F(ChatCompactionRun, FailedSummaryIsLoggedAndLeavesTheLog) {
  scenario(Json::array({{{"reply", {{"status", 500}}}}}));
  ChatState& chat = get_chat_state();
  chat.chat_log = log_of("SUAUAUAUAU");
  chat.chat_log[2]["content"] = huge();
  const Json before = chat.chat_log;
  run_until_complete(compact_chat_log_if_needed());
  EXPECT_EQ(chat.chat_log, before);
  EXPECT_TRUE(logged("Error generating compaction summary: "));
}

// The reply is delayed so the log can be swapped while the request is outstanding. Bumping
// log_generation marks the log as replaced, so the summary that arrives later must not be written
// into it.
TEST_F(ChatCompactionRun, AReplacedConversationIsNotRewritten) {
  scenario(Json::array({{{"reply", {{"text", "- summary"}, {"delay_ms", 300}}}}}));
  ChatState& chat = get_chat_state();
  chat.chat_log = log_of("SUAUAUAUAU");
  chat.chat_log[2]["content"] = huge();
  const Json loaded = log_of("SUAUAUAUAU");
  run_until_complete([&]() -> Awaitable<void> {
    Task compaction = spawn_task(compact_chat_log_if_needed());
    // Stands in for /load replacing the conversation while the summary is being written.
    while (requests().empty()) co_await sleep_for(std::chrono::milliseconds(5));
    chat.chat_log = loaded;
    ++chat.log_generation;
    co_await compaction.wait();
  }());
  EXPECT_EQ(chat.chat_log, loaded);
}

}  // namespace
}  // namespace zemble::testing
