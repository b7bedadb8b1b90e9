#pragma once
// Styled text built by callers: a sequence of pieces, each with a style name ("red", "bold green",
// "link https://...", ...). Printing a plain string with a style is the same as one piece.
#include <string>
#include <vector>

namespace zemble::tui {

struct StyledPiece {
  std::string text;
  std::string style = "default";
};

struct StyledText {
  std::vector<StyledPiece> pieces;
  StyledText() = default;
  StyledText(std::string text, std::string style = "default") {
    append(std::move(text), std::move(style));
  }
  StyledText& append(std::string text, std::string style = "default") {
    pieces.push_back({std::move(text), std::move(style)});
    return *this;
  }
  std::string plain() const {
    std::string out;
    for (const auto& p : pieces) out += p.text;
    return out;
  }
};

}  // namespace zemble::tui
