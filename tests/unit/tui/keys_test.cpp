/*
 * Raw terminal bytes must decode into named key, paste and wheel events. This is tested both
 * through the one-shot decode_input and through a KeyDecoder fed in pieces. KeyDecoder keeps an
 * unfinished sequence between feed calls. flush turns a pending lone escape into a key, but an
 * open paste stays buffered through both feed and flush until its end marker arrives.
 */
#include "zemble/tui/keys.hpp"

#include <gtest/gtest.h>

namespace zemble::tui {
namespace {

// Turns each event into comparable text. Any kind other than key, paste or wheel-up is written as
// wheeldown.
std::vector<std::string> names(std::string_view bytes) {
  std::vector<std::string> out;
  for (const auto& e : decode_input(bytes)) {
    if (e.kind == InputEvent::Kind::Key)
      out.push_back(e.key);
    else if (e.kind == InputEvent::Kind::Paste)
      out.push_back("paste:" + e.text);
    else if (e.kind == InputEvent::Kind::WheelUp)
      out.push_back("wheelup@" + std::to_string(e.x) + "," + std::to_string(e.y));
    else
      out.push_back("wheeldown@" + std::to_string(e.x) + "," + std::to_string(e.y));
  }
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::string> keys;
};

TEST(KeyDecoding, TableOfSequences) {
  // Mouse clicks, key releases and focus reports produce no events. Wheel positions become
  // zero-based: 10;5 decodes as 9,4. Inside a paste, CRLF becomes LF and escape sequences stay as
  // plain text. An invalid byte becomes the UTF-8 replacement character.
  const Case kCases[] = {
      {"arrow csi", "\x1b[A", {"up"}},
      {"arrow ss3", "\x1bOB", {"down"}},
      {"all arrows", "\x1b[C\x1b[D", {"right", "left"}},
      {"ctrl arrow", "\x1b[1;5D", {"ctrl+left"}},
      {"shift up", "\x1b[1;2A", {"shift+up"}},
      {"home end csi", "\x1b[H\x1b[F", {"home", "end"}},
      {"home end tilde", "\x1b[1~\x1b[4~", {"home", "end"}},
      {"page keys", "\x1b[5~\x1b[6~", {"pageup", "pagedown"}},
      {"delete insert", "\x1b[3~\x1b[2~", {"delete", "insert"}},
      {"function keys", "\x1bOP\x1b[15~\x1b[24~", {"f1", "f5", "f12"}},
      {"f2 ss3", "\x1bOQ", {"f2"}},
      {"enter", "\r", {"enter"}},
      {"ctrl+j is line feed", "\n", {"ctrl+j"}},
      {"tab and shift+tab", "\t\x1b[Z", {"tab", "shift+tab"}},
      {"backspace", "\x7f", {"backspace"}},
      {"ctrl letters", "\x01\x11\x12\x13", {"ctrl+a", "ctrl+q", "ctrl+r", "ctrl+s"}},
      {"ctrl+h", "\x08", {"ctrl+h"}},
      {"printable", "aZ/", {"a", "Z", "/"}},
      {"space", " ", {"space"}},
      {"utf8 characters", "é中🤘", {"é", "中", "🤘"}},
      {"meta letter", "\x1bq", {"meta+q"}},
      {"meta enter", "\x1b\r", {"meta+enter"}},
      {"meta s and r", "\x1bs\x1br", {"meta+s", "meta+r"}},
      {"meta shifted letter", "\x1bQ", {"meta+shift+q"}},
      {"lone escape", "\x1b", {"escape"}},
      {"double escape", "\x1b\x1b", {"escape", "escape"}},
      {"csi u ctrl+enter", "\x1b[13;5u", {"ctrl+enter"}},
      {"csi u shift+enter", "\x1b[13;2u", {"shift+enter"}},
      {"csi u ctrl+letter", "\x1b[114;5u", {"ctrl+r"}},
      {"csi u meta letter", "\x1b[115;3u", {"meta+s"}},
      {"csi u escape", "\x1b[27u", {"escape"}},
      {"csi u release ignored", "\x1b[97;1:3u", {}},
      {"modifyOtherKeys ctrl+enter", "\x1b[27;5;13~", {"ctrl+enter"}},
      {"modifyOtherKeys meta+enter", "\x1b[27;3;13~", {"meta+enter"}},
      {"modifyOtherKeys ctrl+shift+letter", "\x1b[27;6;65~", {"ctrl+shift+a"}},
      {"bracketed paste", "\x1b[200~hello\r\nworld\x1b[201~x", {"paste:hello\nworld", "x"}},
      {"paste keeps escapes inside", "\x1b[200~a\x1b[Ab\x1b[201~", {"paste:a\x1b[Ab"}},
      {"wheel", "\x1b[<64;10;5M\x1b[<65;1;1M", {"wheelup@9,4", "wheeldown@0,0"}},
      {"mouse click ignored", "\x1b[<0;3;3M\x1b[<0;3;3m", {}},
      {"focus report ignored", "\x1b[I", {}},
      {"invalid utf8 replaced", "\xff", {"\xef\xbf\xbd"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names(c.bytes), c.keys);
  }
}

// character holds the typed text for printable keys, including space, and is empty for named keys
// such as up.
TEST(KeyDecoding, PrintableKeysCarryTheirText) {
  auto evs = decode_input("a \x1b[A");
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].character, "a");
  EXPECT_EQ(evs[1].character, " ");
  EXPECT_EQ(evs[2].character, "");
}

TEST(KeyDecoding, SequencesSplitAcrossReadsAreJoined) {
  const std::string input = "x\x1b[1;5A\xe4\xb8\xad\x1b[13;5u";
  // Every split point must give the same events as the whole input.
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    SCOPED_TRACE(cut);
    KeyDecoder d;
    auto evs = d.feed(std::string_view(input).substr(0, cut));
    auto rest = d.feed(std::string_view(input).substr(cut));
    evs.insert(evs.end(), rest.begin(), rest.end());
    std::vector<std::string> got;
    for (const auto& e : evs) got.push_back(e.key);
    EXPECT_EQ(got, (std::vector<std::string>{"x", "ctrl+up", "中", "ctrl+enter"}));
  }
}

TEST(KeyDecoding, LoneEscapeWaitsForFlush) {
  KeyDecoder d;
  // A lone escape could be the start of a sequence, so feed holds it back until more bytes arrive
  // or flush is called.
  EXPECT_TRUE(d.feed("\x1b").empty());
  EXPECT_TRUE(d.has_pending());
  auto evs = d.flush();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].key, "escape");
  EXPECT_FALSE(d.has_pending());
}

TEST(KeyDecoding, HugePasteInChunksIsOneEvent) {
  std::string line = "some pasted line with text\n";
  std::string body;
  for (int i = 0; i < 100000; ++i) body += line;
  KeyDecoder d;
  std::vector<InputEvent> evs;
  std::string all = "\x1b[200~" + body + "\x1b[201~";
  // The 4096-byte chunks split the markers and the body at arbitrary points, yet exactly one paste
  // event comes out with the body unchanged.
  for (std::size_t pos = 0; pos < all.size(); pos += 4096) {
    auto got = d.feed(std::string_view(all).substr(pos, 4096));
    evs.insert(evs.end(), got.begin(), got.end());
  }
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].kind, InputEvent::Kind::Paste);
  EXPECT_EQ(evs[0].text, body);
  EXPECT_FALSE(d.has_pending());
}

TEST(KeyDecoding, UnfinishedPasteIsKeptNotFlushedAsKeys) {
  KeyDecoder d;
  EXPECT_TRUE(d.feed("\x1b[200~abc").empty());
  // flush does not release an unfinished paste as keys; the buffered text is joined with what the
  // next feed brings.
  EXPECT_TRUE(d.flush().empty());
  auto evs = d.feed("def\x1b[201~");
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].text, "abcdef");
}

}  // namespace
}  // namespace zemble::tui
