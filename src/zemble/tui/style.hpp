#pragma once
// Colours and cell styles, and the style names callers print with ("bold green", "link <address>").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemble::tui {

// A terminal colour: the terminal's default, one of the 256 indexed colours (0-15 are the
// terminal's own palette: "red" is index 1), or a 24-bit colour.
struct Color {
  enum class Kind : std::uint8_t { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  std::uint32_t value = 0;  // index, or 0xRRGGBB

  static Color indexed(int i) { return {Kind::Indexed, static_cast<std::uint32_t>(i)}; }
  static Color rgb(std::uint32_t v) { return {Kind::Rgb, v}; }
  bool is_default() const { return kind == Kind::Default; }
  bool operator==(const Color&) const = default;
};

// "#rrggbb", "#rgb" or a colour name ("red", "bright_blue", "white" ...); nullopt when unknown.
std::optional<Color> parse_color(std::string_view text);
// RGB value of any colour (indexed colours through the xterm palette); `fallback` for Default.
std::uint32_t to_rgb(Color c, std::uint32_t fallback);
// Mixes `a` towards `b`: amount 0 gives a, 1 gives b.
std::uint32_t blend_rgb(std::uint32_t a, std::uint32_t b, double amount);

// The look of one cell. Default colours inherit from the widget drawing the cell.
struct Style {
  Color fg, bg;
  bool bold = false, dim = false, italic = false, underline = false, reverse = false,
       strike = false;
  std::string link;  // target address of a link, empty when none

  // `over` laid over this: its set attributes and non-default colours win.
  Style merged(const Style& over) const;
  bool operator==(const Style&) const = default;
};

// Parses a style name: blank-separated words, each an attribute ("bold", "dim", "italic",
// "underline", "reverse", "strike"), a colour ("red", "#ff0000"), "on <colour>" for the
// background, or "link <address>" (the rest of the name is the address; shown underlined).
// "default", "none", "markdown" and unknown words add nothing. Never throws.
Style parse_style(std::string_view name);

}  // namespace zemble::tui
