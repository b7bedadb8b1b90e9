// Transcripts: the writer's format and names, /save's name checks, /load's reader and confinement.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "unit/tools/tool_fixture.hpp"
#include "zemble/chat_command_handlers/on_chat_load_command.hpp"
#include "zemble/chat_command_handlers/on_chat_save_command.hpp"
#include "zemble/state.hpp"
#include "zemble/store_chat_transcript.hpp"
#include "zemble/utils.hpp"

namespace zemble::testing {
namespace {

using chat_command_handlers::_is_reserved_filename;
using chat_command_handlers::_is_valid_filename;
using chat_command_handlers::_parse_transcript;
using chat_command_handlers::on_chat_load_command;
using chat_command_handlers::on_chat_save_command;

// Builds a chat message with the given role and content.
Json msg(const char* role, const char* content) { return {{"role", role}, {"content", content}}; }

// Keeps only the entry style and the plain text, so piece styles are not compared here.
std::vector<std::string> printed() {
  std::vector<std::string> out;
  for (const auto& p : utils::take_unprinted_output()) out.push_back(p.style + "|" + p.text.plain());
  return out;
}

// Each message becomes a heading line and its content. Blocks are separated by a blank line and
// the output ends with one newline. Assistant and zemble, in any case, become Zemble. Other roles
// are capitalised with the rest lower-cased, and a message without a role becomes Message.
TEST(ChatTranscript, FormatsOneBlockPerMessage) {
  const Json log = Json::array({msg("assistant", "How can I help?"), msg("user", "Explain the parser."),
                                msg("assistant", "It reads tokens.\nThen it builds a tree.")});
  EXPECT_EQ(format_chat_transcript(log),
            "### Zemble\nHow can I help?\n\n### User\nExplain the parser.\n\n### Zemble\nIt reads "
            "tokens.\nThen it builds a tree.\n");
  EXPECT_EQ(format_chat_transcript(Json::array({msg("user", "hi")})), "### User\nhi\n");
  EXPECT_EQ(format_chat_transcript(Json::array()), "");
  const Json roles = Json::array({msg("ASSISTANT", ""), msg("zemble", "a"), msg("USER", "b"),
                                  msg("system", "c"), msg("ToolCall", "d"), Json{{"content", "e"}}});
  EXPECT_EQ(format_chat_transcript(roles),
            "### Zemble\n\n\n### Zemble\na\n\n### User\nb\n\n### System\nc\n\n### Toolcall\nd\n\n"
            "### Message\ne\n");
}

// .md is added unless the name already ends in a suffix: notes.txt and notes-1.2 keep theirs. A
// leading dot does not count, so .hidden gains .md, and a trailing dot does not count either, so
// notes. becomes notes..md.
TEST(ChatTranscript, FileNames) {
  const struct {
    const char* given;
    const char* name;
  } kCases[] = {{"notes", "notes.md"},     {"notes.md", "notes.md"}, {"notes.txt", "notes.txt"},
                {"notes-1.2", "notes-1.2"}, {".hidden", ".hidden.md"}, {"notes.", "notes..md"},
                {"...", "....md"},         {".md", ".md.md"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(transcript_file_name(std::string(c.given)), c.name);
  }
  // mktime reads the fields as local time, with tm_year counted from 1900 and tm_mon from 0.
  // tm_isdst = -1 lets it decide daylight saving.
  std::tm t{};
  t.tm_year = 125;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  t.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&t));
  EXPECT_EQ(transcript_file_name(std::nullopt, when), "chat_transcript_2025-03-07_14-05-09.md");
  // An empty name falls back to the timestamped name, just like no name.
  EXPECT_EQ(transcript_file_name(std::string(), when), "chat_transcript_2025-03-07_14-05-09.md");
}

// Only ASCII letters, digits, _, - and . are valid, and . and .. are refused on their own.
// Reserved names are matched without regard to case and include suffixed forms, but summaries
// alone is free. Reserved status is checked only for valid names.
TEST(ChatTranscript, SaveNameChecks) {
  const struct {
    const char* name;
    bool valid;
    bool reserved;
  } kCases[] = {{"notes", true, false},         {"...", true, false},
                {"-x", true, false},            {".", false, false},
                {"..", false, false},           {"a/b", false, false},
                {"a\\b", false, false},         {"caf\xc3\xa9", false, false},
                {"summaries.db", true, true},   {"SUMMARIES.DB", true, true},
                {"summaries.db-wal", true, true}, {"last_goal", true, true},
                {"last_proposal.md", true, true}, {"summaries", true, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_is_valid_filename(c.name), c.valid);
    if (c.valid) {
      EXPECT_EQ(_is_reserved_filename(c.name), c.reserved);
    }
  }
}

// A heading is ### followed only by a known role, with any case and trailing spaces; Zemble and
// Assistant both mean assistant. Text before the first heading is dropped and content is trimmed.
// #### lines and headings with extra text stay as content, and a heading with blank content gives
// no message.
TEST(ChatTranscript, ParsesHeadings) {
  const Json parsed = _parse_transcript(
      "preamble\n### Zemble\nHow can I help?\n\n### user\n  Explain it.\n\n### Assistant   \nA\n"
      "#### User\n### User: not a heading\n\n### User\n   \n### ZEMBLE\n");
  const Json want = Json::array(
      {msg("assistant", "How can I help?"), msg("user", "Explain it."),
       msg("assistant", "A\n#### User\n### User: not a heading")});
  EXPECT_EQ(parsed, want);
  // A bare ### with the role on the next line is still read as a heading.
  EXPECT_EQ(_parse_transcript("###\nUser\nhello\n"), Json::array({msg("user", "hello")}));
  // Text with no heading gives an empty list.
  EXPECT_EQ(_parse_transcript("only text"), Json::array());
}

class ChatFiles : public ToolProject {
 protected:
  void SetUp() override {
    ToolProject::SetUp();
    printed();
  }
  // The folder inside the project root where transcripts are saved and loaded.
  fs::path hidden() const { return root_ / ".zemble"; }
  void load(std::optional<std::string> name) { run_until_complete(on_chat_load_command(std::move(name))); }
};

TEST_F(ChatFiles, SaveWritesTheVisibleLogAndRefusesReservedNames) {
  ChatState& chat = get_chat_state();
  // With an empty visible log nothing is written, and a yellow note is printed.
  on_chat_save_command(std::string("notes"));
  EXPECT_EQ(printed(), (std::vector<std::string>{"yellow|\nNo chat log to save."}));

  chat.visible_chat_log = Json::array({msg("assistant", "How can I help?"), msg("user", "hi")});
  write(".zemble/summaries.db", "index");
  on_chat_save_command(std::string("summaries.db"));
  on_chat_save_command(std::string(".."));
  const auto refusals = printed();
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0].rfind("red|", 0), 0u);
  EXPECT_EQ(refusals[1], "red|\nInvalid filename. Use only letters, numbers, '_', '-' and '.'.");
  // The refused save leaves the existing reserved file untouched.
  EXPECT_EQ(read(hidden() / "summaries.db"), "index");

  // The write itself is done by store_chat_transcript, awaited here, and it writes the visible log
  // rather than chat_log.
  run_until_complete(store_chat_transcript(chat.visible_chat_log, std::string("notes")));
  EXPECT_EQ(read(hidden() / "notes.md"), "### Zemble\nHow can I help?\n\n### User\nhi\n");
  EXPECT_EQ(printed(), (std::vector<std::string>{"green|\nChat transcript saved to: " +
                                                 (hidden() / "notes.md").string()}));
}

TEST_F(ChatFiles, FailedSaveIsPrintedInRed) {
  // A file where the folder should be makes the write fail, which is reported as one red line.
  write(".zemble", "a file where the folder should be");
  run_until_complete(store_chat_transcript(Json::array({msg("user", "hi")}), std::string("notes")));
  const auto out = printed();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rfind("red|\nFailed to save chat transcript: ", 0), 0u) << out[0];
}

TEST_F(ChatFiles, LoadReplacesBothLogs) {
  // CRLF line ends parse the same as LF.
  write(".zemble/notes.md", "### Zemble\r\nHow can I help?\r\n\r\n### User\r\nhi\r\n");
  ChatState& chat = get_chat_state();
  const auto generation = chat.log_generation;
  load(std::string("notes"));
  EXPECT_EQ(printed(), (std::vector<std::string>{"green|\nSuccessfully loaded 2 messages from notes.md."}));
  // chat_log gains a system message in front of the two loaded messages, while the visible log
  // holds only the loaded two.
  ASSERT_EQ(chat.chat_log.size(), 3u);
  EXPECT_EQ(chat.chat_log[0]["role"], "system");
  EXPECT_EQ(chat.chat_log[2], msg("user", "hi"));
  EXPECT_EQ(chat.visible_chat_log,
            Json::array({msg("assistant", "How can I help?"), msg("user", "hi")}));
  // Raising the generation marks the log as replaced for any compaction still running.
  EXPECT_GT(chat.log_generation, generation);
}

// The same confinement message covers an absolute path, a relative escape and a symlink inside the
// folder that points outside. After every refusal the visible log stays empty.
TEST_F(ChatFiles, LoadRefusalsLeaveTheLogsAlone) {
  write(".zemble/notes.md", "### User\nhi\n");
  write(".zemble/empty.md", "no headings here");
  write(".zemble/bad.md", "### User\n\xff\xfe\n");
  write(outside_ / "secret.md", "### User\nsecret\n");
  fs::create_symlink(outside_ / "secret.md", hidden() / "link.md");
  const std::string only = "red|\nOnly transcripts inside " + hidden().string() + " can be loaded.";
  const struct {
    std::optional<std::string> name;
    std::string printed;
  } kCases[] = {
      {std::nullopt, "yellow|\nUsage: /load <filename>"},
      {(outside_ / "secret.md").string(), only},
      {"../../outside/secret", only},
      {"link", only},
      {"notes.", "red|\nFile not found: " + (hidden() / "notes.").string()},
      {"missing", "red|\nFile not found: " + (hidden() / "missing").string()},
      {"empty", "red|\nFailed to parse any messages from the transcript."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name.value_or("(none)"));
    load(c.name);
    EXPECT_EQ(printed(), std::vector<std::string>{c.printed});
    EXPECT_EQ(get_chat_state().visible_chat_log, Json::array());
  }
  // Content the reader cannot handle is reported as a red load failure.
  load(std::string("bad"));
  const auto out = printed();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].rfind("red|\nFailed to load chat transcript: ", 0), 0u) << out[0];
}

}  // namespace
}  // namespace zemble::testing
