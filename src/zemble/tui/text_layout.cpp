/*
 * Measures and wraps terminal text: UTF-8 is decoded with utf8_next, grouped into grapheme
 * clusters by utf8proc, and each cluster is given a cell width. wrap_styled first cleans each
 * styled piece (tabs expanded, control characters dropped), then turns the cleaned text into
 * atoms, one per visible cluster, and records the atom index where each line break falls. Each
 * line's range of atoms then goes to wrap_line, which fills rows greedily. Atoms are views into
 * the cleaned strings, so those strings must outlive the wrapping.
 */
#include "zemble/tui/text_layout.hpp"

#include <utf8proc.h>

#include "zemble/tui/utf8.hpp"

namespace zemble::tui {
namespace {

// C0 and C1 control codes take no cells; everything else gets utf8proc's width.
int codepoint_width(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return 0;
  return utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
}

// Appends `cp` to a piece, expanding tabs and dropping control characters; `col` tracks the
// display column since the last line break.
void append_clean(std::string& out, char32_t cp, int& col) {
  if (cp == '\n') {
    out.push_back('\n');
    col = 0;
  } else if (cp == '\t') {
    // Advances to the next multiple of 8: at col 3 five blanks are added (col becomes 8); at col 8
    // a full eight are added.
    int n = 8 - col % 8;
    out.append(static_cast<std::size_t>(n), ' ');
    col += n;
  } else if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0)) {
    // control characters would move the terminal's cursor: dropped
  } else {
    utf8_append(out, cp);
    col += codepoint_width(cp);
  }
}

// A cluster, plus any zero-width marks joined to it, with its cells, the index of the piece whose
// style it carries, and whether it is a single blank, the only place a line may break.
struct Atom {
  std::string_view text;
  int width;
  int piece;
  bool blank;
};

void add_atom(StyledText& row, const Atom& a, const std::vector<std::string>& styles) {
  const std::string& style = styles[static_cast<std::size_t>(a.piece)];
  // Atoms of the same style merge into one piece, so a row holds as few pieces as its style
  // changes need.
  if (!row.pieces.empty() && row.pieces.back().style == style) {
    row.pieces.back().text.append(a.text);
  } else {
    row.pieces.push_back({std::string(a.text), style});
  }
}

void trim_trailing_blanks(StyledText& row) {
  while (!row.pieces.empty()) {
    auto& t = row.pieces.back().text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (!t.empty()) break;
    row.pieces.pop_back();
  }
}

// Lays out atoms [begin, end) of one source line as rows of at most `width` cells, appending at
// least one row to `out`.
void wrap_line(const std::vector<Atom>& atoms, std::size_t begin, std::size_t end, int width,
               int hang, bool wrap, const std::vector<std::string>& styles,
               std::vector<StyledText>& out) {
  StyledText row;
  int w = 0;
  int row_start = 0;
  bool fresh_continuation = false;  // a row started by wrapping: leading blanks are dropped
  // row_start is the width after the hanging indent, so a row holding only the indent counts as
  // empty and is never broken again.
  auto new_row = [&] {
    trim_trailing_blanks(row);
    out.push_back(std::move(row));
    row = StyledText();
    w = 0;
    if (hang > 0) {
      row.pieces.push_back({std::string(static_cast<std::size_t>(hang), ' '), "default"});
      w = hang;
    }
    row_start = w;
    fresh_continuation = true;
  };
  // Without wrapping, atoms are taken until the next one would overflow, and the rest of the line
  // is dropped.
  if (!wrap) {
    for (std::size_t i = begin; i < end; ++i) {
      if (w + atoms[i].width > width) break;
      add_atom(row, atoms[i], styles);
      w += atoms[i].width;
    }
    trim_trailing_blanks(row);
    out.push_back(std::move(row));
    return;
  }
  std::size_t i = begin;
  while (i < end) {
    std::size_t j = i;
    int tw = 0;
    bool blank = atoms[i].blank;
    while (j < end && atoms[j].blank == blank) tw += atoms[j++].width;
    // Blanks are skipped at the start of a continuation row; a blank that overflows starts a new
    // row and the rest of that blank run is dropped.
    if (blank) {
      if (!fresh_continuation) {
        for (std::size_t k = i; k < j; ++k) {
          if (w + atoms[k].width > width) {
            new_row();
            break;
          }
          add_atom(row, atoms[k], styles);
          w += atoms[k].width;
        }
      }
      i = j;
      continue;
    }
    // A word that does not fit moves whole to a new row. For example, at width 10 with "hello " (w
    // 6) placed, "world!" (tw 6) gives 12 > 10, so it starts the next row.
    if (w + tw > width && w > row_start) new_row();
    for (std::size_t k = i; k < j; ++k) {
      // Only a word wider than a whole row is split between graphemes; a single atom wider than
      // the row is still placed, because the row is empty.
      if (w + atoms[k].width > width && w > row_start) new_row();
      add_atom(row, atoms[k], styles);
      w += atoms[k].width;
      fresh_continuation = false;
    }
    fresh_continuation = false;
    i = j;
  }
  trim_trailing_blanks(row);
  out.push_back(std::move(row));
}

}  // namespace

std::vector<Grapheme> graphemes(std::string_view text) {
  std::vector<Grapheme> out;
  std::size_t pos = 0;
  utf8proc_int32_t state = 0;
  char32_t prev = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t cp = utf8_next(text, pos);
    // utf8_next returns U+FFFD both for bad bytes and for a real encoded U+FFFD; only the
    // three-byte form is the real one.
    bool invalid = cp == 0xfffd && !(pos - start == 3 && text.substr(start, 3) == "\xef\xbf\xbd");
    if (!out.empty() && !invalid && prev != 0 &&
        !utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                                          static_cast<utf8proc_int32_t>(cp), &state)) {
      auto& g = out.back();
      // Clusters are contiguous in `text`, so joining a code point only lengthens the view. The
      // width stays that of the cluster's first code point.
      g.text = std::string_view(g.text.data(), g.text.size() + (pos - start));
    } else {
      // After an invalid byte, or at the start, the break state is reset so the next code point
      // begins a fresh cluster.
      if (out.empty() || invalid || prev == 0) state = 0;
      out.push_back({text.substr(start, pos - start), invalid ? 1 : codepoint_width(cp)});
    }
    prev = invalid ? 0 : cp;
  }
  return out;
}

int display_width(std::string_view text) {
  int w = 0;
  for (const auto& g : graphemes(text)) w += g.width;
  return w;
}

std::string sanitize_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int col = 0;
  std::size_t pos = 0;
  while (pos < text.size()) append_clean(out, utf8_next(text, pos), col);
  return out;
}

std::vector<StyledText> wrap_styled(const StyledText& text, int width, int hang, bool wrap) {
  if (width < 1) width = 1;
  // A hang that leaves no room is ignored: at width 4, a hang of 4 becomes 0.
  if (hang < 0 || hang >= width) hang = 0;
  // Fast path: a short line of plain printable ASCII is its own single row.
  std::size_t total = 0;
  bool simple = true;
  for (const auto& p : text.pieces) {
    total += p.text.size();
    for (char c : p.text)
      if (c < 0x20 || c > 0x7e) simple = false;
  }
  // For printable ASCII, bytes equal cells, so fitting in `width` bytes means one row. Empty text
  // also lands here and gives one empty row.
  if (simple && total <= static_cast<std::size_t>(width)) {
    StyledText row;
    for (const auto& p : text.pieces) {
      if (p.text.empty()) continue;
      if (!row.pieces.empty() && row.pieces.back().style == p.style) row.pieces.back().text += p.text;
      else row.pieces.push_back(p);
    }
    trim_trailing_blanks(row);
    return {std::move(row)};
  }
  std::vector<std::string> clean;
  std::vector<std::string> styles;
  clean.reserve(text.pieces.size());
  // col is not reset between pieces, so tab stops count from the line start across style changes.
  int col = 0;
  for (const auto& p : text.pieces) {
    std::string c;
    std::size_t pos = 0;
    while (pos < p.text.size()) append_clean(c, utf8_next(p.text, pos), col);
    clean.push_back(std::move(c));
    styles.push_back(p.style);
  }
  std::vector<Atom> atoms;
  std::vector<std::size_t> breaks;  // atom index of each line break
  for (std::size_t pi = 0; pi < clean.size(); ++pi) {
    std::string_view piece = clean[pi];
    std::size_t start = 0;
    while (start <= piece.size()) {
      std::size_t nl = piece.find('\n', start);
      std::string_view part =
          piece.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      for (const auto& g : graphemes(part)) {
        // A zero-width cluster joins the previous atom only on the same line and when its bytes
        // follow on directly in the same cleaned piece; otherwise it is dropped.
        if (g.width == 0 && !atoms.empty() && (breaks.empty() || breaks.back() != atoms.size())) {
          auto& last = atoms.back();
          if (last.text.data() + last.text.size() == g.text.data()) {
            last.text = std::string_view(last.text.data(), last.text.size() + g.text.size());
            continue;
          }
        }
        if (g.width == 0) continue;
        // Only an exact " " counts as a break point; other space characters stay inside words.
        atoms.push_back({g.text, g.width, static_cast<int>(pi), g.text == " "});
      }
      if (nl == std::string_view::npos) break;
      breaks.push_back(atoms.size());
      start = nl + 1;
    }
  }
  std::vector<StyledText> out;
  std::size_t begin = 0;
  // Each break index ends one line and begins the next, so n breaks give n + 1 lines, each
  // producing at least one row.
  for (std::size_t b : breaks) {
    wrap_line(atoms, begin, b, width, hang, wrap, styles, out);
    begin = b;
  }
  wrap_line(atoms, begin, atoms.size(), width, hang, wrap, styles, out);
  return out;
}

}  // namespace zemble::tui
