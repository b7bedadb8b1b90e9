// Terminal input decoding. The decoder walks its buffer one event at a time; anything that could
// still be the start of a longer sequence (an escape sequence, a UTF-8 character) is kept until
// more bytes arrive. A bracketed paste is collected whole and searched for its end marker only in
// the newly arrived bytes, so huge pastes cost linear time.
#include "zemble/tui/keys.hpp"

#include <cstdlib>

#include "zemble/tui/utf8.hpp"

namespace zemble::tui {
namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr std::size_t kMaxCsi = 64;

enum : int { kShift = 1, kMeta = 2, kCtrl = 4 };

std::string prefix(int mods) {
  std::string p;
  if (mods & kCtrl) p += "ctrl+";
  if (mods & kMeta) p += "meta+";
  if (mods & kShift) p += "shift+";
  return p;
}

// The modifier bits of a CSI parameter (1 + bits; kitty adds super, caps and num lock bits).
int mods_from_param(long p) {
  if (p <= 1) return 0;
  long bits = p - 1;
  int mods = 0;
  if (bits & 1) mods |= kShift;
  if (bits & 2) mods |= kMeta;
  if (bits & 4) mods |= kCtrl;
  if (bits & 32) mods |= kMeta;  // kitty's "meta"
  return mods;
}

InputEvent key(std::string name, std::string character = {}) {
  InputEvent e;
  e.key = std::move(name);
  e.character = std::move(character);
  return e;
}

InputEvent with_mods(std::string base, int mods) { return key(prefix(mods) + base); }

// A key given as a Unicode code point with modifiers (CSI u and modifyOtherKeys forms).
InputEvent key_from_codepoint(long code, int mods) {
  switch (code) {
    case 13:
      return with_mods("enter", mods);
    case 9:
      return (mods == kShift) ? key("shift+tab") : with_mods("tab", mods);
    case 27:
      return with_mods("escape", mods);
    case 8:
    case 127:
      return with_mods("backspace", mods);
    case 32:
      return mods ? with_mods("space", mods) : key("space", " ");
    default:
      break;
  }
  if (code <= 0 || code > 0x10ffff) return key("");
  auto cp = static_cast<char32_t>(code);
  if ((mods & kShift) && cp >= 'a' && cp <= 'z') {
    cp = cp - 'a' + 'A';
    mods &= ~kShift;
  }
  std::string ch;
  utf8_append(ch, cp);
  if (mods & (kCtrl | kMeta)) {
    if (cp >= 'A' && cp <= 'Z') {  // ctrl+shift+a is named with the lower-case letter
      ch.assign(1, static_cast<char>(cp - 'A' + 'a'));
      mods |= kShift;
    }
    return key(prefix(mods) + ch);
  }
  return key(ch, ch);
}

InputEvent control_key(unsigned char b) {
  switch (b) {
    case 0x00:
      return key("ctrl+space");
    case 0x09:
      return key("tab");
    case 0x0d:
      return key("enter");
    case 0x7f:
      return key("backspace");
    case 0x1c:
      return key("ctrl+\\");
    case 0x1d:
      return key("ctrl+]");
    case 0x1e:
      return key("ctrl+^");
    case 0x1f:
      return key("ctrl+_");
    default:
      break;
  }
  return key(std::string("ctrl+") + static_cast<char>('a' + b - 1));
}

std::vector<long> parse_params(std::string_view params) {
  std::vector<long> out;
  std::size_t pos = 0;
  while (pos <= params.size()) {
    std::size_t end = params.find(';', pos);
    if (end == std::string_view::npos) end = params.size();
    std::string part(params.substr(pos, end - pos));
    // Sub-parameters after ':' (kitty's alternate keys and event types) only matter for events.
    out.push_back(part.empty() ? 0 : std::strtol(part.c_str(), nullptr, 10));
    pos = end + 1;
  }
  return out;
}

// Kitty's event type sub-parameter of the modifier field: 3 is a key release.
bool is_release(std::string_view params) {
  std::size_t semi = params.find(';');
  if (semi == std::string_view::npos) return false;
  std::string_view mod = params.substr(semi + 1);
  mod = mod.substr(0, mod.find(';'));
  std::size_t colon = mod.find(':');
  return colon != std::string_view::npos && mod.substr(colon + 1) == "3";
}

std::string normalise_paste(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return utf8_valid(out);
}

struct Csi {
  std::string_view params;  // parameter and intermediate bytes
  char final = 0;
  std::size_t length = 0;  // whole sequence, ESC included
};

// Parses "ESC [ ..." at s[0]; length 0 when incomplete, final 0 when malformed.
Csi parse_csi(std::string_view s) {
  Csi c;
  for (std::size_t i = 2; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x40 && b <= 0x7e) {
      c.params = s.substr(2, i - 2);
      c.final = static_cast<char>(b);
      c.length = i + 1;
      return c;
    }
    if (b < 0x20 || b > 0x7e || i > kMaxCsi) {
      c.length = i;  // malformed: drop what was read
      return c;
    }
  }
  return c;
}

}  // namespace

std::vector<InputEvent> KeyDecoder::feed(std::string_view bytes) {
  std::vector<InputEvent> out;
  buf_.append(bytes);
  std::size_t i = 0;
  auto emit = [&](InputEvent e) {
    if (!e.key.empty() || e.kind != InputEvent::Kind::Key) out.push_back(std::move(e));
  };
  while (i < buf_.size()) {
    if (in_paste_) {
      std::size_t start = paste_.size() > kPasteEnd.size() ? paste_.size() - kPasteEnd.size() : 0;
      paste_.append(buf_, i, std::string::npos);
      i = buf_.size();
      std::size_t end = paste_.find(kPasteEnd, start);
      if (end == std::string::npos) break;
      InputEvent e;
      e.kind = InputEvent::Kind::Paste;
      e.text = normalise_paste(std::string_view(paste_).substr(0, end));
      std::string rest = paste_.substr(end + kPasteEnd.size());
      paste_.clear();
      in_paste_ = false;
      emit(std::move(e));
      buf_ = std::move(rest);
      i = 0;
      continue;
    }
    std::string_view s = std::string_view(buf_).substr(i);
    auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 != 0x1b) {
      if (b0 < 0x20 || b0 == 0x7f) {
        emit(control_key(b0));
        ++i;
        continue;
      }
      int len = utf8_sequence_length(s);
      if (len == 0) break;  // wait for the rest of the character
      if (len < 0) {
        emit(key("\xef\xbf\xbd", "\xef\xbf\xbd"));
        ++i;
        continue;
      }
      std::string ch(s.substr(0, static_cast<std::size_t>(len)));
      emit(ch == " " ? key("space", " ") : key(ch, ch));
      i += static_cast<std::size_t>(len);
      continue;
    }
    if (s.size() == 1) break;  // a lone ESC: wait, flush() decides
    char b1 = s[1];
    if (b1 == '[') {
      if (s.size() >= 3 && s[2] == 'M') {  // legacy X10 mouse report: skip it
        if (s.size() < 6) break;
        i += 6;
        continue;
      }
      Csi c = parse_csi(s);
      if (c.length == 0) break;
      i += c.length;
      if (c.final == 0) continue;
      std::string_view p = c.params;
      if (!p.empty() && p[0] == '<') {  // SGR mouse
        if (c.final != 'M') continue;
        auto v = parse_params(p.substr(1));
        if (v.size() < 3 || !(v[0] & 64)) continue;
        InputEvent e;
        e.kind = (v[0] & 1) ? InputEvent::Kind::WheelDown : InputEvent::Kind::WheelUp;
        e.x = static_cast<int>(v[1]) - 1;
        e.y = static_cast<int>(v[2]) - 1;
        emit(std::move(e));
        continue;
      }
      if (!p.empty() && (p[0] == '?' || p[0] == '>' || p[0] == '=')) continue;  // replies
      auto v = parse_params(p);
      int mods = v.size() >= 2 ? mods_from_param(v[1]) : 0;
      switch (c.final) {
        case 'A':
          emit(with_mods("up", mods));
          break;
        case 'B':
          emit(with_mods("down", mods));
          break;
        case 'C':
          emit(with_mods("right", mods));
          break;
        case 'D':
          emit(with_mods("left", mods));
          break;
        case 'H':
          emit(with_mods("home", mods));
          break;
        case 'F':
          emit(with_mods("end", mods));
          break;
        case 'P':
          emit(with_mods("f1", mods));
          break;
        case 'Q':
          emit(with_mods("f2", mods));
          break;
        case 'R':
          emit(with_mods("f3", mods));
          break;
        case 'S':
          emit(with_mods("f4", mods));
          break;
        case 'Z':
          emit(key("shift+tab"));
          break;
        case 'u':
          if (!is_release(p)) emit(key_from_codepoint(v[0], mods));
          break;
        case '~': {
          long n = v[0];
          if (n == 200) {
            in_paste_ = true;
            paste_.clear();
            break;
          }
          if (n == 27 && v.size() >= 3) {
            emit(key_from_codepoint(v[2], mods_from_param(v[1])));
            break;
          }
          static const char* const kTilde[] = {
              nullptr, "home",  "insert", "delete", "end",   "pageup", "pagedown", "home",  "end",
              nullptr, nullptr, "f1",     "f2",     "f3",    "f4",     "f5",       nullptr, "f6",
              "f7",    "f8",    "f9",     "f10",    nullptr, "f11",    "f12"};
          if (n > 0 && n < static_cast<long>(std::size(kTilde)) && kTilde[n])
            emit(with_mods(kTilde[n], mods));
          break;
        }
        default:
          break;  // focus reports and others: ignored
      }
      continue;
    }
    if (b1 == 'O') {
      if (s.size() < 3) break;
      i += 3;
      switch (s[2]) {
        case 'A':
          emit(key("up"));
          break;
        case 'B':
          emit(key("down"));
          break;
        case 'C':
          emit(key("right"));
          break;
        case 'D':
          emit(key("left"));
          break;
        case 'H':
          emit(key("home"));
          break;
        case 'F':
          emit(key("end"));
          break;
        case 'M':
          emit(key("enter"));
          break;
        case 'P':
          emit(key("f1"));
          break;
        case 'Q':
          emit(key("f2"));
          break;
        case 'R':
          emit(key("f3"));
          break;
        case 'S':
          emit(key("f4"));
          break;
        default:
          break;
      }
      continue;
    }
    if (b1 == 0x1b) {  // ESC ESC: the first is a plain escape
      emit(key("escape"));
      ++i;
      continue;
    }
    // ESC followed by a key: that key with meta.
    auto b = static_cast<unsigned char>(b1);
    if (b < 0x20 || b == 0x7f) {
      InputEvent k = control_key(b);
      emit(key("meta+" + k.key));
      i += 2;
      continue;
    }
    int len = utf8_sequence_length(s.substr(1));
    if (len == 0) break;
    if (len < 0) {
      emit(key("escape"));
      ++i;
      continue;
    }
    std::string ch(s.substr(1, static_cast<std::size_t>(len)));
    if (ch == " ") {
      emit(key("meta+space"));
    } else if (ch.size() == 1 && ch[0] >= 'A' && ch[0] <= 'Z') {
      emit(key("meta+shift+" + std::string(1, static_cast<char>(ch[0] - 'A' + 'a'))));
    } else {
      emit(key("meta+" + ch));
    }
    i += 1 + static_cast<std::size_t>(len);
  }
  buf_.erase(0, i);
  return out;
}

bool KeyDecoder::has_pending() const { return !in_paste_ && !buf_.empty(); }

std::vector<InputEvent> KeyDecoder::flush() {
  std::vector<InputEvent> out;
  if (in_paste_ || buf_.empty()) return out;
  // What is left cannot complete any more: an ESC alone is the escape key, the rest is decoded
  // after it (an incomplete UTF-8 character becomes U+FFFD).
  std::string rest;
  rest.swap(buf_);
  std::size_t pos = 0;
  while (pos < rest.size()) {
    if (rest[pos] == 0x1b) {
      out.push_back(key("escape"));
      ++pos;
      continue;
    }
    std::size_t next = rest.find('\x1b', pos);
    std::string chunk =
        rest.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    auto evs = feed(utf8_valid(chunk));
    out.insert(out.end(), evs.begin(), evs.end());
    buf_.clear();
    pos = next == std::string::npos ? rest.size() : next;
  }
  return out;
}

std::vector<InputEvent> decode_input(std::string_view bytes) {
  KeyDecoder d;
  auto out = d.feed(bytes);
  auto rest = d.flush();
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

}  // namespace zemble::tui
