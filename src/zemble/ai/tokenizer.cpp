// Token estimate without a vocabulary. The text is cut into the same pieces a byte-pair tokenizer's
// pre-splitter makes (words with one leading blank or mark, digit groups of at most three, runs of
// punctuation, runs of white space), and each piece is priced from its kind and length. Most pieces
// are one token; the tables give the mean cost of the longer ones, measured on source code and
// English prose (bench/tokenizer_compare.js reruns the comparison). Costs are kept in hundredths.
#include "zemble/ai/tokenizer.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace zemble::ai {
namespace {

// Character kinds of the splitter. A letter may be in the upper set, the lower set or both
// (uncased letters and marks are in both).
enum Kind : std::uint8_t { kOther, kUpper, kLower, kBoth, kDigit, kSpace, kNewline };

struct Cp {
  Kind kind;
  std::uint8_t len;  // bytes
  bool uncased;      // a letter without case (ideographs, kana): priced per character
};

constexpr std::array<Kind, 128> make_ascii_kinds() {
  std::array<Kind, 128> k{};
  for (int c = 0; c < 128; ++c) {
    if (c >= 'A' && c <= 'Z')
      k[c] = kUpper;
    else if (c >= 'a' && c <= 'z')
      k[c] = kLower;
    else if (c >= '0' && c <= '9')
      k[c] = kDigit;
    else if (c == '\r' || c == '\n')
      k[c] = kNewline;
    else if (c == ' ' || c == '\t' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1f))
      k[c] = kSpace;
    else
      k[c] = kOther;
  }
  return k;
}
constexpr std::array<Kind, 128> kAscii = make_ascii_kinds();

bool is_unicode_space(utf8proc_int32_t c) {
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

[[gnu::noinline]] Cp classify_non_ascii(std::string_view s, std::size_t i) {
  utf8proc_int32_t c = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &c);
  if (n <= 0) return {kOther, 1, false};  // an invalid byte prices as punctuation
  const auto len = static_cast<std::uint8_t>(n);
  if (is_unicode_space(c)) return {kSpace, len, false};
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LT:
      return {kUpper, len, false};
    case UTF8PROC_CATEGORY_LL:
      return {kLower, len, false};
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
      return {kBoth, len, false};
    case UTF8PROC_CATEGORY_LO:
      return {kBoth, len, true};
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return {kDigit, len, false};
    default:
      return {kOther, len, false};
  }
}

inline Cp classify(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) [[likely]]
    return {kAscii[b], 1, false};
  return classify_non_ascii(s, i);
}

bool is_letter(Kind k) { return k == kUpper || k == kLower || k == kBoth; }
bool in_upper_set(Kind k) { return k == kUpper || k == kBoth; }
bool in_lower_set(Kind k) { return k == kLower || k == kBoth; }

constexpr int kTableLen = 24;
// Mean cost of a word piece in hundredths, by its lead (none, a blank, another mark), its case
// (lower, Capitalised, UPPER, mixed) and its letter count 1..24.
// clang-format off
constexpr std::uint16_t kWordCost[3][4][kTableLen] = {
    {
        {100, 100, 106, 105, 106, 116, 118, 116, 146, 132, 136, 175, 189, 240, 260, 280, 300, 320, 340, 360, 380, 400, 420, 440},
        {100, 101, 116, 100, 102, 130, 108, 108, 135, 112, 111, 127, 114, 119, 260, 280, 300, 320, 340, 360, 380, 400, 420, 440},
        {100, 100, 116, 135, 150, 238, 156, 232, 322, 347, 420, 460, 500, 540, 580, 620, 660, 700, 740, 780, 820, 860, 900, 940},
        {100, 100, 100, 100, 100, 100, 100, 120, 203, 160, 298, 200, 220, 240, 260, 280, 300, 320, 340, 360, 380, 400, 420, 440},
    },
    {
        {100, 100, 100, 100, 100, 105, 105, 109, 111, 117, 126, 110, 126, 165, 195, 280, 300, 320, 340, 360, 380, 400, 420, 440},
        {100, 100, 105, 100, 102, 117, 110, 124, 140, 145, 172, 215, 155, 240, 260, 280, 300, 320, 340, 360, 380, 400, 420, 440},
        {100, 100, 142, 115, 144, 120, 143, 201, 271, 347, 420, 460, 500, 540, 580, 620, 660, 700, 740, 780, 820, 860, 900, 940},
        {100, 100, 100, 100, 100, 187, 100, 120, 140, 160, 180, 200, 220, 240, 260, 280, 300, 320, 340, 360, 380, 400, 420, 440},
    },
    {
        {102, 111, 111, 109, 118, 123, 116, 134, 207, 142, 187, 220, 260, 240, 260, 280, 300, 320, 340, 360, 380, 400, 420, 440},
        {100, 172, 165, 127, 147, 210, 164, 210, 276, 160, 180, 200, 220, 240, 260, 280, 300, 320, 340, 360, 380, 400, 420, 440},
        {126, 103, 109, 143, 137, 186, 162, 210, 219, 232, 420, 460, 286, 540, 580, 620, 660, 700, 740, 780, 820, 860, 900, 940},
        {100, 100, 100, 100, 100, 100, 100, 120, 140, 160, 180, 200, 220, 240, 260, 280, 300, 320, 340, 360, 380, 400, 420, 440},
    },
};
// Mean cost of a punctuation piece in hundredths, without and with a leading blank, by its length
// in characters 1..24.
constexpr std::uint16_t kPunctCost[2][kTableLen] = {
    {100, 101, 109, 116, 134, 174, 205, 276, 450, 495, 550, 600, 650, 695, 750, 800, 850, 900, 950, 1000, 1050, 1100, 1150, 1200},
    {100, 100, 101, 137, 163, 184, 232, 276, 317, 500, 550, 600, 650, 700, 750, 800, 850, 900, 950, 1000, 1050, 1100, 1150, 1200},
};
// clang-format on

std::uint64_t word_cost(int lead, int letter_case, std::size_t letters) {
  if (letters <= kTableLen) return kWordCost[lead][letter_case][letters - 1];
  const std::uint64_t per = letter_case == 2 ? 40 : 20;  // beyond the table: linear
  return kWordCost[lead][letter_case][kTableLen - 1] + per * (letters - kTableLen);
}

std::uint64_t punct_cost(bool blank_lead, std::size_t chars) {
  if (chars <= kTableLen) return kPunctCost[blank_lead][chars - 1];
  return kPunctCost[blank_lead][kTableLen - 1] + 50 * (chars - kTableLen);
}

bool ascii_lower_at(std::string_view s, std::size_t i, char c) {
  return i < s.size() && (s[i] | 0x20) == c;
}

// Length of a contraction ('s 't 're 've 'm 'll 'd, any case) at `i`, or 0.
std::size_t contraction_at(std::string_view s, std::size_t i) {
  if (i >= s.size() || s[i] != '\'') return 0;
  if (ascii_lower_at(s, i + 1, 's') || ascii_lower_at(s, i + 1, 't') ||
      ascii_lower_at(s, i + 1, 'm') || ascii_lower_at(s, i + 1, 'd'))
    return 2;
  if ((ascii_lower_at(s, i + 1, 'r') || ascii_lower_at(s, i + 1, 'v')) &&
      ascii_lower_at(s, i + 2, 'e'))
    return 3;
  if (ascii_lower_at(s, i + 1, 'l') && ascii_lower_at(s, i + 2, 'l')) return 3;
  return 0;
}

}  // namespace

std::size_t count_text_tokens(std::string_view s) {
  std::uint64_t hundredths = 0;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const Cp c = classify(s, i);
    const std::size_t after = i + c.len;
    const Cp next = after < n ? classify(s, after) : Cp{kNewline, 0, false};
    const bool can_lead = !is_letter(c.kind) && c.kind != kDigit && c.kind != kNewline;

    if (is_letter(c.kind) || (can_lead && is_letter(next.kind))) {
      // A word: an optional lead, upper-set letters, then lower-set letters, then a contraction.
      const int lead = is_letter(c.kind) ? 0 : (s[i] == ' ' ? 1 : 2);
      std::size_t j = lead ? after : i;
      std::size_t uppers = 0, lowers = 0, uncased = 0;
      Cp w = lead ? next : c;
      while (j < n && in_upper_set(w.kind)) {
        ++uppers;
        uncased += w.uncased;
        j += w.len;
        if (j < n) w = classify(s, j);
      }
      while (j < n && in_lower_set(w.kind)) {
        ++lowers;
        uncased += w.uncased;
        j += w.len;
        if (j < n) w = classify(s, j);
      }
      const std::size_t apostrophe = contraction_at(s, j);
      j += apostrophe;
      const std::size_t letters = uppers + lowers;
      if (uncased > 0) {
        hundredths += std::max<std::uint64_t>(100, 75 * letters);
      } else {
        int letter_case;
        if (uppers == 0)
          letter_case = 0;
        else if (lowers == 0)
          letter_case = 2;
        else
          letter_case = uppers == 1 ? 1 : 3;
        hundredths += word_cost(lead, letter_case, letters + apostrophe);
      }
      i = j;
    } else if (c.kind == kDigit) {
      std::size_t j = after;
      for (int k = 1; k < 3 && j < n; ++k) {
        const Cp d = classify(s, j);
        if (d.kind != kDigit) break;
        j += d.len;
      }
      hundredths += 100;
      i = j;
    } else if (c.kind == kOther || (s[i] == ' ' && next.kind == kOther)) {
      // Punctuation: an optional blank, a run of marks, then any line breaks and slashes.
      std::size_t j = c.kind == kOther ? i : after;
      std::size_t chars = c.kind == kOther ? 0 : 1;
      while (j < n) {
        const Cp p = classify(s, j);
        if (p.kind != kOther) break;
        j += p.len;
        ++chars;
      }
      while (j < n && (s[j] == '\r' || s[j] == '\n' || s[j] == '/')) {
        ++j;
        ++chars;
      }
      hundredths += punct_cost(s[i] == ' ', chars);
      i = j;
    } else {
      // White space: up to the last line break of the run; else the run less the blank that leads
      // the next piece.
      std::size_t j = i, last_break_end = 0, last_start = i, count = 0;
      while (j < n) {
        const Cp w = classify(s, j);
        if (w.kind != kSpace && w.kind != kNewline) break;
        last_start = j;
        j += w.len;
        ++count;
        if (w.kind == kNewline) last_break_end = j;
      }
      std::size_t end;
      if (last_break_end)
        end = last_break_end;
      else if (j == n || count == 1)
        end = j;
      else
        end = last_start;
      hundredths += 100 + (end - i) / 256 * 100;
      i = end;
    }
  }
  return static_cast<std::size_t>((hundredths + 50) / 100);
}

}  // namespace zemble::ai
