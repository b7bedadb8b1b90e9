// The chat's command table and router, /thinking, /help and /end.
#include <gtest/gtest.h>

#include "unit/tools/tool_fixture.hpp"
#include "zemble/chat_command_handlers/chat_command_router.hpp"
#include "zemble/chat_command_handlers/on_chat_end_command.hpp"
#include "zemble/chat_command_handlers/on_chat_help_command.hpp"
#include "zemble/command_table.hpp"
#include "zemble/state.hpp"
#include "zemble/utils.hpp"

namespace zemble::testing {
namespace {

using chat_command_handlers::dispatch_chat_command;

// Empties the pending output and flattens each entry to "style|" followed by "[style]text" for
// each piece, so both the entry style and the piece styles are compared.
std::vector<std::string> printed() {
  std::vector<std::string> out;
  for (const auto& p : utils::take_unprinted_output()) {
    std::string pieces;
    for (const auto& s : p.text.pieces) pieces += "[" + s.style + "]" + s.text;
    out.push_back(p.style + "|" + pieces);
  }
  return out;
}

// SetUp discards output left by the base setup and switches to chat mode. The last test shows /end
// does nothing outside chat mode.
class ChatCommands : public ToolProject {
 protected:
  void SetUp() override {
    ToolProject::SetUp();
    printed();
    get_workflow_state().input_mode = InputMode::CHAT;
  }
};

// The cases run in order on shared state, so the bare /thinking near the end reports the FAST set
// earlier. A level is matched without regard to case and echoed lower-cased when refused, and a
// prefix such as m is refused. An empty, blank or unknown line is not handled and prints nothing.
TEST_F(ChatCommands, RouterLooksUpTheLowerCasedFirstWord) {
  const struct {
    const char* line;
    bool handled;
    std::vector<std::string> printed;
  } kCases[] = {
      {"", false, {}},
      {"   ", false, {}},
      {"/foo", false, {}},
      {"/save a b", true, {"red|[red]\nUsage: /save [filename]"}},
      {"/THINKING", true, {"green|[green]\nCurrent thinking level: DEFAULT"}},
      {"/thinking fast more", true, {"green|[green]\nThinking level set to: FAST"}},
      {"/thinking Turbo", true,
       {"red|[red]\nInvalid thinking level: turbo. Available: ['default', 'fast', 'more', 'max']"}},
      {"/thinking m", true,
       {"red|[red]\nInvalid thinking level: m. Available: ['default', 'fast', 'more', 'max']"}},
      {"/thinking", true, {"green|[green]\nCurrent thinking level: FAST"}},
      {"/thinking Max", true, {"green|[green]\nThinking level set to: MAX"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(dispatch_chat_command(c.line), c.handled);
    EXPECT_EQ(printed(), c.printed);
  }
  // Reflects the last case in the table.
  EXPECT_EQ(get_chat_state().thinking_level, ThinkingLevel::MAX);
}

// Completion lists /thinking followed by its levels in alphabetical order, which differs from the
// help's order.
TEST_F(ChatCommands, TheOneTableFeedsCompletionAndEnter) {
  std::vector<std::string> names;
  for (const auto& c : chat_command_handlers::CHAT_COMMANDS) names.emplace_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"/save", "/load", "/thinking", "/end", "/quit", "/exit",
                                             "/help"}));
  EXPECT_TRUE(is_chat_command("/load"));
  EXPECT_FALSE(is_chat_command("/goal"));
  EXPECT_EQ(compute_command_candidates("/t", true),
            (std::vector<std::string>{"/thinking", "/thinking default", "/thinking fast",
                                      "/thinking max", "/thinking more"}));
}

// A trailing argument is ignored. /end, /quit and /exit share one help line.
TEST_F(ChatCommands, HelpPrintsEightEntries) {
  EXPECT_TRUE(dispatch_chat_command("/help me"));
  const std::vector<std::string> want = {
      "bold|[bold]\nAvailable Chat Commands:",
      "default|[green]  /thinking [level][white] - to set thinking level (default, fast, more, max)",
      "default|[green]  /save [filename][white] - to save the chat transcript",
      "default|[green]  /load <filename>[white] - to restore a previously saved chat transcript",
      "default|[green]  /end, /quit, /exit[white] - to end the chat session",
      "default|[green]  /help[white] - to list all chat commands",
      "default|[white]\nCtrl+S/Ctrl+Enter to submit, Ctrl+R to end the chat. macOS users may use Cmd.",
      "white|[white]\nTIP: To make changes discussed in the chat, ask Zemble to launch a goal",
  };
  EXPECT_EQ(printed(), want);
}

TEST_F(ChatCommands, EndLeavesChatModeAndKeepsTheConversation) {
  ChatState& chat = get_chat_state();
  chat.chat_log = Json::array({{{"role", "system"}, {"content", "s"}}});
  chat.visible_chat_log = Json::array({{{"role", "user"}, {"content", "u"}}});
  chat.thinking_level = ThinkingLevel::MORE;
  // Surrounding spaces and upper case still route to /end. /end leaves chat mode and resets the
  // thinking level, but both logs keep their messages.
  EXPECT_TRUE(dispatch_chat_command("  /END  "));
  EXPECT_EQ(get_workflow_state().input_mode, InputMode::COMMAND);
  EXPECT_EQ(chat.thinking_level, ThinkingLevel::DEFAULT);
  EXPECT_EQ(chat.chat_log.size(), 1u);
  EXPECT_EQ(chat.visible_chat_log.size(), 1u);
  EXPECT_EQ(printed(), (std::vector<std::string>{"yellow|[yellow]\nChat session ended."}));

  chat.thinking_level = ThinkingLevel::MORE;
  // Outside chat mode the handler changes nothing and prints nothing.
  chat_command_handlers::on_chat_end_command();  // outside chat mode: nothing
  EXPECT_EQ(chat.thinking_level, ThinkingLevel::MORE);
  EXPECT_TRUE(printed().empty());
}

}  // namespace
}  // namespace zemble::testing
