// Wraps 8-bit PCRE2 matching behind Regex. The constructor compiles the pattern once and builds a
// match context with match and depth limits, both kept in Impl. Each matching call creates its own
// match data, so calls only read the shared code and context. find_all walks the subject by byte
// offsets and restarts after each match; replace_all is built on it, and search makes one attempt
// from offset 0. The width macro must come before pcre2.h to select the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "zemble/support/regex.hpp"

#include <pcre2.h>

#include <algorithm>
#include <stdexcept>

namespace zemble::support {
namespace {

// Deleters let unique_ptr free PCRE2 objects through the library's own free functions.
struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* m) const { pcre2_match_context_free(m); }
};

std::string error_text(int code) {
  PCRE2_UCHAR buf[256];
  pcre2_get_error_message(code, buf, sizeof buf);
  return reinterpret_cast<const char*>(buf);
}

// Length of the UTF-8 sequence starting at `pos` (1 for a stray byte).
std::size_t char_len(std::string_view text, std::size_t pos) {
  const auto c = static_cast<unsigned char>(text[pos]);
  // The lead byte decides the length: 0xxxxxxx gives 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4, and
  // any other byte 1. The min stops a cut-off sequence from reaching past the end; a lone 0xE2 as
  // the last byte gives 1.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  return std::min(n, text.size() - pos);
}

}  // namespace

struct Regex::Impl {
  std::unique_ptr<pcre2_code, CodeFree> code;
  std::unique_ptr<pcre2_match_context, MatchContextFree> context;
};

Regex::Regex(std::string_view pattern, bool caseless) : impl_(std::make_unique<Impl>()) {
  // MATCH_INVALID_UTF lets subjects with invalid UTF-8 be matched without an error. UCP makes \w,
  // \d and similar classes use Unicode properties.
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (caseless) options |= PCRE2_CASELESS;
  int err = 0;
  PCRE2_SIZE offset = 0;
  impl_->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                  options, &err, &offset, nullptr));
  // On failure, err and offset describe where compilation stopped.
  if (!impl_->code)
    throw std::invalid_argument(error_text(err) + " at offset " + std::to_string(offset) +
                                " in pattern: " + std::string(pattern));
  impl_->context.reset(pcre2_match_context_create(nullptr));
  // Hitting either limit makes pcre2_match return a negative code, which the matching calls turn
  // into runtime_error.
  pcre2_set_match_limit(impl_->context.get(), 10'000'000);
  pcre2_set_depth_limit(impl_->context.get(), 10'000);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::vector<Regex::Match> Regex::find_all(std::string_view text) const {
  std::vector<Match> out;
  std::unique_ptr<pcre2_match_data, MatchDataFree> md(
      pcre2_match_data_create_from_pattern(impl_->code.get(), nullptr));
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  std::size_t start = 0;
  // The <= lets an empty match at the very end of the text still be found.
  while (start <= text.size()) {
    const int rc = pcre2_match(impl_->code.get(), subject, text.size(), start, 0, md.get(),
                               impl_->context.get());
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) throw std::runtime_error("Regular expression failed: " + error_text(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    Match m{ov[0], ov[1], {}};
    // The count is one more than the pattern's capture groups, so g runs over groups 1..n.
    const uint32_t pairs = pcre2_get_ovector_count(md.get());
    for (uint32_t g = 1; g < pairs; ++g) {
      if (ov[2 * g] == PCRE2_UNSET)
        m.groups.emplace_back(std::nullopt);
      else
        m.groups.emplace_back(std::string(text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g])));
    }
    out.push_back(std::move(m));
    // Restarting an empty match at the same offset would find it again forever. Moving on one
    // whole UTF-8 character never lands inside a sequence. x* on "ab" matches empty at 0, 1 and 2,
    // then stops.
    if (ov[1] > ov[0]) {
      start = ov[1];
    } else {
      if (ov[1] >= text.size()) break;
      start = ov[1] + char_len(text, ov[1]);
    }
  }
  return out;
}

bool Regex::search(std::string_view text) const {
  std::unique_ptr<pcre2_match_data, MatchDataFree> md(
      pcre2_match_data_create_from_pattern(impl_->code.get(), nullptr));
  const int rc = pcre2_match(impl_->code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()),
                             text.size(), 0, 0, md.get(), impl_->context.get());
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) throw std::runtime_error("Regular expression failed: " + error_text(rc));
  return true;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  std::string out;
  std::size_t last = 0;
  for (const auto& m : find_all(text)) {
    // Matches are ascending and non-overlapping, so m.begin is never below last.
    out.append(text.substr(last, m.begin - last));
    out.append(replacement);
    last = m.end;
  }
  out.append(text.substr(last));
  return out;
}

std::string Regex::escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Each listed character gets a backslash. Other bytes, including multi-byte UTF-8, pass
    // through unchanged.
    if (std::string_view("\\^$.|?*+()[]{}#-/ ").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace zemble::support
