// The chat's system message and one answer turn against the stand-in's scripted model.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "unit/llm/llm_fixture.hpp"
#include "zemble/chat_driver.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/state.hpp"

namespace zemble::testing {
namespace {

// Loads the golden file and fills its placeholders; `put` replaces only the first occurrence of a
// key and leaves the text unchanged when the key is absent.
std::string golden_system_message(const std::string& outline) {
  std::ifstream in(std::string(ZEMBLE_SOURCE_DIR) + "/tests/unit/chat/chat_system_message.golden",
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  auto put = [&](const std::string& key, const std::string& value) {
    const auto at = text.find(key);
    if (at != std::string::npos) text.replace(at, key.size(), value);
  };
  put("{README_URL}", env::readme_url());
  put("{OUTLINE}", outline);
  return text;
}

class ChatTurn : public LlmStandin {
 protected:
  void start_conversation(const std::string& user) {
    ChatState& chat = get_chat_state();
    // prep_chat rebuilds chat_log, ending with just the system and greeting entries (see
    // PrepChatStartsTheConversation), so the user message must be appended after it or it would be
    // dropped.
    run_until_complete(prep_chat());
    chat.chat_log.push_back({{"role", "user"}, {"content", user}});
  }
};

TEST_F(ChatTurn, SystemMessageIsByteExact) {
  const std::string message = run_until_complete(build_chat_system_message());
  // The outline passed here is the text expected in place of {OUTLINE}; the edge checks pin the
  // leading newlines and the trailing blank line on their own, apart from the golden file.
  EXPECT_EQ(message, golden_system_message("# Codebase File Structure"));
  EXPECT_TRUE(message.starts_with("\n\n- You are"));
  EXPECT_TRUE(message.ends_with("\n\n"));
}

TEST_F(ChatTurn, PrepChatStartsTheConversation) {
  ChatState& chat = get_chat_state();
  // A stale visible entry and a raised thinking level show what prep_chat resets: the visible log
  // keeps only the greeting, and the level returns to DEFAULT.
  chat.visible_chat_log = Json::array({{{"role", "user"}, {"content", "old"}}});
  chat.thinking_level = ThinkingLevel::MAX;
  run_until_complete(prep_chat());
  ASSERT_EQ(chat.chat_log.size(), 2u);
  EXPECT_EQ(chat.chat_log[0]["role"], "system");
  EXPECT_EQ(chat.chat_log[1], (Json{{"role", "assistant"}, {"content", "How can I help?"}}));
  EXPECT_EQ(chat.visible_chat_log,
            Json::array({{{"role", "assistant"}, {"content", "How can I help?"}}}));
  EXPECT_EQ(chat.thinking_level, ThinkingLevel::DEFAULT);
}

TEST_F(ChatTurn, AnswerAfterAToolCallOffersTheChatTools) {
  write("notes.txt", "remember the milk\n");
  // The first scripted reply is used once and asks to view notes.txt; the second only answers a
  // request containing the file's text, so "It says **milk**." comes back only if the tool result
  // reached the model.
  scenario(Json::array({
      {{"times", 1}, {"reply", {{"tool_calls", Json::array({{{"name", "view_file"}, {"args", {{"filepath", "notes.txt"}}}}})}}}},
      {{"contains", "remember the milk"}, {"reply", {{"text", "It says **milk**."}}}},
  }));
  start_conversation("What does notes.txt say?");
  EXPECT_EQ(run_until_complete(respond_to_user("What does notes.txt say?")), "It says **milk**.");
  const Json reqs = requests();
  ASSERT_EQ(reqs.size(), 2u);
  const std::string first = reqs[0].dump();
  // Every name in CHAT_TOOLS must appear quoted in the first request, while save_file must not.
  for (std::string_view tool : CHAT_TOOLS) EXPECT_NE(first.find("\"" + std::string(tool) + "\""), std::string::npos) << tool;
  EXPECT_EQ(first.find("\"save_file\""), std::string::npos);
  // The question goes once: it already ends the conversation.
  std::size_t count = 0;
  // Moves one character past each hit so the search always advances.
  for (auto at = first.find("What does notes.txt say?"); at != std::string::npos;
       at = first.find("What does notes.txt say?", at + 1))
    ++count;
  EXPECT_EQ(count, 1u);
}

// An empty reply and a status 500 reply both end in CHAT_APOLOGY; only the status 500 case writes
// the error log line.
TEST_F(ChatTurn, FailuresBecomeTheApology) {
  const struct {
    const char* name;
    Json reply;
    bool logged;
  } kCases[] = {
      {"empty answer", {{"empty", true}}, false},
      {"every model fails", {{"status", 500}}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    scenario(Json::array({{{"reply", c.reply}}}));
    // start_conversation reruns prep_chat each round, so the second case starts from a fresh chat
    // log.
    start_conversation("hello");
    EXPECT_EQ(run_until_complete(respond_to_user("hello")), CHAT_APOLOGY);
    EXPECT_EQ(logged("Error during chat AI call: "), c.logged);
  }
}

TEST_F(ChatTurn, ToolsNotOfferedAreRefused) {
  // The model asks for save_file, which the chat does not offer; the call is refused, the second
  // reply still ends the turn, and x.txt is never written.
  scenario(Json::array({
      {{"times", 1}, {"reply", {{"tool_calls", Json::array({{{"name", "save_file"}, {"args", {{"filepath", "x.txt"}, {"contents", "y"}}}}})}}}},
      {{"reply", {{"text", "done"}}}},
  }));
  start_conversation("write x");
  EXPECT_EQ(run_until_complete(respond_to_user("write x")), "done");
  EXPECT_FALSE(fs::exists(root_ / "x.txt"));
}

}  // namespace
}  // namespace zemble::testing
