#pragma once
// Decoding terminal input bytes into key, paste and mouse events. Pure: no terminal needed.
//
// Key names (lower case, modifiers first in the order ctrl, meta, shift):
//   printable character: the character itself ("a", "A", "é", "/"), space is "space";
//   "enter", "tab", "shift+tab", "backspace", "escape", "delete", "insert", "home", "end",
//   "pageup", "pagedown", "up", "down", "left", "right", "f1".."f12";
//   control bytes: "ctrl+a".."ctrl+z" (0x0a is "ctrl+j", 0x08 is "ctrl+h"; 0x09, 0x0d are tab,
//   enter); with modifiers: "ctrl+up", "shift+left", "ctrl+enter", "meta+enter", "ctrl+shift+z"
//   ...; ESC followed by a key is meta: "meta+q", "meta+enter", "meta+s".
// CSI u (kitty) and xterm modifyOtherKeys (CSI 27;m;c~) forms are decoded, so a terminal that
// reports ctrl+enter distinctly gives "ctrl+enter".
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zemble::tui {

struct InputEvent {
  enum class Kind { Key, Paste, WheelUp, WheelDown };
  Kind kind = Kind::Key;
  std::string key;        // Key: the key's name
  std::string character;  // Key: the UTF-8 text the key types, empty for keys that type nothing
  std::string text;       // Paste: the pasted text, line breaks normalised to "\n"
  int x = 0, y = 0;       // wheel events: 0-based cell of the pointer
  bool operator==(const InputEvent&) const = default;
};

// Incremental decoder: bytes may arrive split anywhere (inside an escape sequence, a UTF-8
// character or a bracketed paste). Not thread-safe; one per input stream.
class KeyDecoder {
 public:
  // Decodes what `bytes` completes; incomplete input is kept for the next call.
  std::vector<InputEvent> feed(std::string_view bytes);
  // True when the kept input could be complete as it is (a lone ESC): the caller waits briefly
  // for more bytes, then calls flush().
  bool has_pending() const;
  // Decodes the kept input as final (a lone ESC becomes "escape"). An unterminated paste stays.
  std::vector<InputEvent> flush();

 private:
  std::string buf_;
  bool in_paste_ = false;
  std::string paste_;
  std::size_t paste_scan_ = 0;
};

// Decodes a complete input string (feed + flush). For tests and one-shot use.
std::vector<InputEvent> decode_input(std::string_view bytes);

}  // namespace zemble::tui
