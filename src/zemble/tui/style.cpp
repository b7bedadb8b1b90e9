/*
 * Turns colour and style names into Color and Style values, and turns any colour into 24-bit RGB
 * for blending and palette matching. parse_style splits a name into blank-separated words and
 * passes each word it does not know to parse_color, so a bare colour word sets the foreground.
 * to_rgb maps indexed colours through the system table, the 6x6x6 cube or the grey ramp.
 */
#include "zemble/tui/style.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace zemble::tui {
namespace {

struct NamedColor {
  std::string_view name;
  int index;
};
// Indices into the terminal's 16-colour palette; names are compared after lowering, so "Red"
// matches too.
constexpr std::array<NamedColor, 16> kNamed{{
    {"black", 0},
    {"red", 1},
    {"green", 2},
    {"yellow", 3},
    {"blue", 4},
    {"magenta", 5},
    {"cyan", 6},
    {"white", 7},
    {"bright_black", 8},
    {"bright_red", 9},
    {"bright_green", 10},
    {"bright_yellow", 11},
    {"bright_blue", 12},
    {"bright_magenta", 13},
    {"bright_cyan", 14},
    {"bright_white", 15},
}};

// The xterm default palette for the 16 system colours.
constexpr std::array<std::uint32_t, 16> kSystem{
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xc0c0c0,
    0x808080, 0xff0000, 0x00ff00, 0xffff00, 0x0000ff, 0xff00ff, 0x00ffff, 0xffffff};

// -1 marks a character that is not a hex digit, which makes parse_color reject the whole string.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<Color> parse_color(std::string_view text) {
  if (!text.empty() && text[0] == '#') {
    std::string_view hex = text.substr(1);
    std::uint32_t v = 0;
    if (hex.size() == 3) {
      for (char c : hex) {
        int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        // Each short-form digit is doubled by multiplying by 17, e.g. "#f80" builds 0xff, then
        // 0xff88, then 0xff8800.
        v = (v << 8) | static_cast<std::uint32_t>(d * 17);
      }
      return Color::rgb(v);
    }
    if (hex.size() != 6) return std::nullopt;
    for (char c : hex) {
      int d = hex_digit(c);
      if (d < 0) return std::nullopt;
      v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return Color::rgb(v);
  }
  std::string name = lower(text);
  if (name == "default") return Color{};
  for (const auto& n : kNamed)
    if (n.name == name) return Color::indexed(n.index);
  // Both spellings give index 8, the same colour as "bright_black".
  if (name == "grey" || name == "gray") return Color::indexed(8);
  return std::nullopt;
}

std::uint32_t to_rgb(Color c, std::uint32_t fallback) {
  switch (c.kind) {
    case Color::Kind::Default:
      return fallback;
    case Color::Kind::Rgb:
      return c.value;
    case Color::Kind::Indexed:
      break;
  }
  int i = static_cast<int>(c.value);
  if (i < 16) return kSystem[static_cast<size_t>(i)];
  // Indices 16-231 form a 6x6x6 cube with levels 0, 95, 135, 175, 215 and 255; e.g. 196 gives i =
  // 180, digits 5, 0, 0, and so 0xff0000.
  if (i < 232) {
    i -= 16;
    auto level = [](int n) { return static_cast<std::uint32_t>(n == 0 ? 0 : 55 + n * 40); };
    return (level(i / 36) << 16) | (level((i / 6) % 6) << 8) | level(i % 6);
  }
  // Indices 232-255 are greys from 8 up to 238 in steps of 10.
  auto g = static_cast<std::uint32_t>(8 + (i - 232) * 10);
  return (g << 16) | (g << 8) | g;
}

std::uint32_t blend_rgb(std::uint32_t a, std::uint32_t b, double amount) {
  amount = std::clamp(amount, 0.0, 1.0);
  std::uint32_t out = 0;
  // Channels are mixed one at a time and rounded, e.g. 0x000000 towards 0xffffff at 0.5 gives
  // 127.5, rounded to 128, so 0x808080.
  for (int shift = 16; shift >= 0; shift -= 8) {
    double x = (a >> shift) & 0xff, y = (b >> shift) & 0xff;
    auto v = static_cast<std::uint32_t>(std::lround(x + (y - x) * amount));
    out |= (v & 0xff) << shift;
  }
  return out;
}

Style Style::merged(const Style& over) const {
  Style s = *this;
  if (!over.fg.is_default()) s.fg = over.fg;
  if (!over.bg.is_default()) s.bg = over.bg;
  // Attributes are OR-ed, so `over` can add bold but can never clear it.
  s.bold |= over.bold;
  s.dim |= over.dim;
  s.italic |= over.italic;
  s.underline |= over.underline;
  s.reverse |= over.reverse;
  s.strike |= over.strike;
  if (!over.link.empty()) s.link = over.link;
  return s;
}

Style parse_style(std::string_view name) {
  Style s;
  std::size_t pos = 0;
  bool background_next = false;
  while (pos < name.size()) {
    while (pos < name.size() && name[pos] == ' ') ++pos;
    std::size_t end = name.find(' ', pos);
    if (end == std::string_view::npos) end = name.size();
    std::string word = lower(name.substr(pos, end - pos));
    if (word.empty()) break;
    if (word == "link") {
      std::size_t start = end;
      while (start < name.size() && name[start] == ' ') ++start;
      // The address keeps its original case and inner blanks, because it is cut from `name` rather
      // than from the lowered word.
      s.link = std::string(name.substr(start));
      s.underline = true;
      break;
    }
    // The word after "on" is read only as a colour; if it is not one, the background stays as it
    // was and the word is still used up.
    if (background_next) {
      if (auto c = parse_color(word)) s.bg = *c;
      background_next = false;
    } else if (word == "on") {
      background_next = true;
    } else if (word == "bold" || word == "b") {
      s.bold = true;
    } else if (word == "dim") {
      s.dim = true;
    } else if (word == "italic" || word == "i") {
      s.italic = true;
    } else if (word == "underline" || word == "u") {
      s.underline = true;
    } else if (word == "reverse") {
      s.reverse = true;
    } else if (word == "strike") {
      s.strike = true;
    } else if (word == "code") {
      s.fg = Color::rgb(0xffb86c);
    } else if (auto c = parse_color(word)) {
      s.fg = *c;
    }
    pos = end;
  }
  return s;
}

}  // namespace zemble::tui
