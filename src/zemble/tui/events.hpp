#pragma once
// Events that reach widgets and the application.
#include <string>

namespace zemble::tui {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// Base of key and paste events. prevent_default() skips the widget's own default handling of the
// event (a text area's insertion, for example); stop() keeps it from travelling on to the parent
// widgets and the application.
class Event {
 public:
  void prevent_default() { prevented_ = true; }
  void stop() { stopped_ = true; }
  bool default_prevented() const { return prevented_; }
  bool is_stopped() const { return stopped_; }

 private:
  bool prevented_ = false;
  bool stopped_ = false;
};

// A key press. `key` is its name (see keys.hpp: "ctrl+r", "meta+q", "enter", "a", "A" ...);
// `character` is the text it types (empty when it types nothing).
class KeyEvent : public Event {
 public:
  KeyEvent(std::string key, std::string character = {})
      : key(std::move(key)), character(std::move(character)) {}
  std::string key;
  std::string character;
  // True when the key types text (a printable character, space included).
  bool is_printable() const { return !character.empty(); }
};

// One bracketed paste, whole, whatever its size. Line breaks are "\n".
class PasteEvent : public Event {
 public:
  explicit PasteEvent(std::string text) : text(std::move(text)) {}
  std::string text;
};

// The terminal's new size, in cells.
struct ResizeEvent {
  Size size;
};

}  // namespace zemble::tui
