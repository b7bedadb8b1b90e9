#pragma once
// Display width, grapheme clusters and word wrapping of styled text (utf8proc).
#include <string>
#include <string_view>
#include <vector>

#include "zemble/tui/styled_text.hpp"

namespace zemble::tui {

// One grapheme cluster of a UTF-8 text and the cells it takes (0 for a lone zero-width mark, 1,
// or 2 for wide characters and emoji).
struct Grapheme {
  std::string_view text;
  int width = 1;
};

// Splits `text` into grapheme clusters. Invalid bytes become clusters of width 1 (shown as U+FFFD
// by the drawing code). The views point into `text`.
std::vector<Grapheme> graphemes(std::string_view text);
// The number of terminal cells `text` takes (no line breaks expected).
int display_width(std::string_view text);
// `text` with invalid UTF-8 replaced by U+FFFD, tabs expanded to the next multiple of 8 columns
// (counted from the last line break), and other control characters except "\n" removed.
std::string sanitize_text(std::string_view text);

// Wraps styled text into rows of at most `width` cells. Lines break at "\n"; long lines break at
// blanks (the blank at a break is dropped), words wider than the row break between graphemes.
// Continuation rows start with `hang` blanks (hanging indent). An empty text gives one empty row.
// With `wrap` false lines are cut at `width` instead. Width below 1 counts as 1.
std::vector<StyledText> wrap_styled(const StyledText& text, int width, int hang = 0,
                                    bool wrap = true);

}  // namespace zemble::tui
