// Python-style patterns on PCRE2. The pattern is scanned once to apply what PCRE2 reads
// differently (a leading flag group with (?a), \Z, \u/\U, \v, \N{name}, {,n}, flags in
// mid-pattern); the replacement template is parsed by our own code so that \1, \g<name>, octal
// and letter escapes mean what the model expects.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "zemble/ai/tools/pattern_replace.hpp"

#include <fmt/format.h>
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "zemble/ai/tools/save_file.hpp"
#include "zemble/checkpoints.hpp"
#include "zemble/checkpoints_store.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/support/unicode_names.hpp"

namespace zemble::ai::tools {

namespace {

// Bounds for each pcre2_match call: backtracking steps, nesting depth, and heap in KiB (256 MiB).
// Hitting any of them makes substitute_all throw runtime_error, which pattern_replace reports as a
// general failure.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 1'000'000;
constexpr uint32_t kHeapLimitKib = 256 * 1024;

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Code-point position of byte offset `at` (for error messages).
std::size_t cp_pos(const std::string& s, std::size_t at) {
  // Positions in errors count code points, not bytes: in "é(", the '(' is at position 1.
  return py::cp_len(std::string_view(s).substr(0, at));
}

[[noreturn]] void fail(const std::string& what, const std::string& source, std::size_t at) {
  throw PatternError(what + " at position " + std::to_string(cp_pos(source, at)));
}

// UTF makes the engine read the text as UTF-8, and UCP makes \w, \d and similar classes
// Unicode-aware; the (?a) flag clears UCP.
struct Translated {
  std::string pattern;
  uint32_t options = PCRE2_UTF | PCRE2_UCP;
};

// Reads "(?flags)" at `i` when it is a whole-pattern flag group; returns its end or npos.
std::size_t flag_group_end(const std::string& p, std::size_t i) {
  // Only letters from "aiLmsux", at least one of them, closed by ')'. "(?i)" and "(?im)" qualify,
  // while "(?i:x)", "(?P<n>" and "(?)" do not.
  if (p.compare(i, 2, "(?") != 0) return std::string::npos;
  std::size_t j = i + 2;
  while (j < p.size() && std::string("aiLmsux").find(p[j]) != std::string::npos) ++j;
  if (j == i + 2 || j >= p.size() || p[j] != ')') return std::string::npos;
  return j + 1;
}

// The engine's form of the escape "\N{name}" that starts at `at` ("\x{hex}"); PCRE2 reads \N
// as "not a line break" instead.
std::string named_character(const std::string& p, std::size_t at) {
  // The code point found for the name is written in hex, so "\N{LATIN SMALL LETTER A}" becomes
  // "\x{61}". Missing brace, empty name, unterminated name and unknown name each fail with a
  // code-point position.
  const std::size_t open = at + 2;
  if (open >= p.size() || p[open] != '{') fail("missing {", p, open);
  const std::size_t close = p.find('}', open + 1);
  if (close == open + 1 || (close == std::string::npos && open + 1 == p.size()))
    fail("missing character name", p, open + 1);
  if (close == std::string::npos) fail("missing }, unterminated name", p, open + 1);
  const std::string name = p.substr(open + 1, close - open - 1);
  const auto code = unicode::lookup_name(name);
  if (!code) fail("undefined character name " + py::repr(name), p, at);
  return fmt::format("\\x{{{:x}}}", static_cast<uint32_t>(*code));
}

// A leading flag group is not copied to the output; its letters set compile options instead, and
// 'L' fails at its own position. The rest is copied character by character, and escapes, classes,
// verbose comments, stray flag groups and {,n} are handled below.
Translated translate_pattern(const std::string& p) {
  Translated t;
  std::size_t i = 0;
  bool verbose = false;
  if (const std::size_t end = flag_group_end(p, 0); end != std::string::npos) {
    for (std::size_t k = 2; k + 1 < end; ++k) {
      switch (p[k]) {
        case 'a':
          t.options &= ~PCRE2_UCP;
          break;
        case 'i':
          t.options |= PCRE2_CASELESS;
          break;
        case 'm':
          t.options |= PCRE2_MULTILINE;
          break;
        case 's':
          t.options |= PCRE2_DOTALL;
          break;
        case 'x':
          t.options |= PCRE2_EXTENDED;
          verbose = true;
          break;
        case 'L':
          fail("bad inline flag: cannot use 'L' flag with a str pattern", p, k);
        default:
          break;  // 'u' is the default
      }
    }
    i = end;
  }
  std::string& out = t.pattern;
  bool in_class = false;
  std::size_t class_start = 0;
  while (i < p.size()) {
    const char c = p[i];
    // Escapes are handled first, even inside a class, so "\[" never opens a class and "\]" never
    // closes one. A trailing lone backslash skips this branch and is copied for PCRE2 to reject.
    if (c == '\\' && i + 1 < p.size()) {
      const char n = p[i + 1];
      // In Python \Z matches only at the very end, whereas PCRE2's \Z also matches before a final
      // newline, so it becomes \z. \v is the vertical-tab character, not PCRE2's vertical-space
      // class.
      if (n == 'Z' && !in_class) {
        out += "\\z";
        i += 2;
      } else if (n == 'v') {
        out += "\\x{0b}";
        i += 2;
      } else if ((n == 'u' || n == 'U') && i + 2 < p.size()) {
        const std::size_t digits = n == 'u' ? 4 : 8;
        std::size_t k = 0;
        while (k < digits && i + 2 + k < p.size() && is_hex(p[i + 2 + k])) ++k;
        if (k != digits) fail(std::string("incomplete escape \\") + n + p.substr(i + 2, k), p, i);
        out += "\\x{" + p.substr(i + 2, digits) + "}";
        i += 2 + digits;
      } else if (n == 'N') {
        out += named_character(p, i);
        // named_character has already checked that a '}' follows, so this find does not return
        // npos.
        i = p.find('}', i) + 1;
      } else {
        out += p.substr(i, 2);
        i += 2;
      }
      continue;
    }
    if (in_class) {
      // A ']' right after '[' or '[^' is a literal, so "[]a]" stays one class until the second
      // ']'. Inside a class only escapes are rewritten.
      if (c == ']' && i > class_start) in_class = false;
      out += c;
      ++i;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      ++i;
      if (i < p.size() && p[i] == '^') out += p[i++];
      class_start = i;  // a ']' right here is a literal
      continue;
    }
    // In verbose mode the comment is copied raw to the end of its line, so "{,3}" or "(?i)" inside
    // it is neither rewritten nor refused.
    if (verbose && c == '#') {
      while (i < p.size() && p[i] != '\n') out += p[i++];
      continue;
    }
    // A whole-pattern flag group anywhere after the start is refused, as Python's re does.
    if (c == '(' && flag_group_end(p, i) != std::string::npos) {
      fail("global flags not at the start of the expression", p, i);
    }
    // Python reads "{,n}" as 0 to n repeats, so only "{," is replaced by "{0,", and later rounds
    // copy the digits and '}'. "a{,3}" gives "a{0,3}", while "{,}" and "{,x}" are left as they
    // are.
    if (c == '{' && i + 1 < p.size() && p[i + 1] == ',') {
      std::size_t k = i + 2;
      while (k < p.size() && is_digit(p[k])) ++k;
      if (k > i + 2 && k < p.size() && p[k] == '}') {
        out += "{0,";
        i += 2;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return t;
}

using CodePtr = std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)>;

// Engine errors become PatternError at the reported offset, counted in code points of the
// translated pattern. This count can differ from the model's text after rewrites. The unique_ptr
// frees the code on every path.
CodePtr compile(const std::string& pattern) {
  const Translated t = translate_pattern(pattern);
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t.pattern.data()), t.pattern.size(),
                                 t.options, &code, &offset, nullptr);
  if (!re) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(code, buf, sizeof buf);
    throw PatternError(
        std::string(reinterpret_cast<char*>(buf)) + " at position " +
        std::to_string(cp_pos(t.pattern, std::min<std::size_t>(offset, t.pattern.size()))));
  }
  return CodePtr(re, &pcre2_code_free);
}

// A template piece: literal text or a group number.
using Piece = std::variant<std::string, uint32_t>;

// Splits the template once into literal runs and group numbers, so the substitution loop never
// reparses it. Group 0 is the whole match, and any number above the pattern's capture count fails
// with its position.
std::vector<Piece> parse_template(const std::string& tpl, const pcre2_code* re) {
  uint32_t groups = 0;
  pcre2_pattern_info(re, PCRE2_INFO_CAPTURECOUNT, &groups);
  std::vector<Piece> pieces;
  std::string literal;
  auto add_group = [&](unsigned long index, std::size_t at) {
    if (index > groups) fail("invalid group reference " + std::to_string(index), tpl, at);
    if (!literal.empty()) pieces.emplace_back(std::move(literal));
    literal.clear();
    pieces.emplace_back(static_cast<uint32_t>(index));
  };
  std::size_t i = 0;
  while (i < tpl.size()) {
    if (tpl[i] != '\\') {
      literal += tpl[i++];
      continue;
    }
    const std::size_t at = i;
    if (i + 1 >= tpl.size()) fail("bad escape (end of pattern)", tpl, at);
    const char c = tpl[i + 1];
    i += 2;
    if (c == 'g') {
      if (i >= tpl.size() || tpl[i] != '<') fail("missing <", tpl, i);
      const std::size_t close = tpl.find('>', i + 1);
      if (close == std::string::npos) fail("missing >, unterminated name", tpl, i + 1);
      const std::string name = tpl.substr(i + 1, close - i - 1);
      if (name.empty()) fail("missing group name", tpl, i + 1);
      i = close + 1;
      const bool numeric = std::all_of(name.begin(), name.end(), is_digit);
      const bool identifier =
          !is_digit(name[0]) && std::all_of(name.begin(), name.end(), [](char ch) {
            return ch == '_' || is_digit(ch) || is_ascii_letter(ch) ||
                   static_cast<unsigned char>(ch) >= 0x80;
          });
      if (numeric) {
        // More than nine digits maps to the largest uint32 value so that the range check fails
        // instead of stoul overflowing.
        add_group(name.size() > 9 ? 0xFFFFFFFFul : std::stoul(name), at);
      } else if (identifier) {
        const int number =
            pcre2_substring_number_from_name(re, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
        // An unknown name throws runtime_error, not PatternError, so pattern_replace reports it as
        // a general failure rather than as an invalid pattern.
        if (number < 0) throw std::runtime_error("unknown group name '" + name + "'");
        add_group(static_cast<unsigned long>(number), at);
      } else {
        fail("bad character in group name '" + name + "'", tpl, at);
      }
    } else if (c == '0') {
      int value = 0;
      for (int k = 0; k < 2 && i < tpl.size() && is_oct(tpl[i]); ++k)
        value = value * 8 + (tpl[i++] - '0');
      literal += value < 0x80 ? std::string(1, static_cast<char>(value))
                              : std::string{static_cast<char>(0xC0 | (value >> 6)),
                                            static_cast<char>(0x80 | (value & 0x3F))};
    } else if (is_digit(c)) {
      std::string digits(1, c);
      bool octal = false;
      if (i < tpl.size() && is_digit(tpl[i])) {
        digits += tpl[i++];
        if (is_oct(c) && is_oct(digits[1]) && i < tpl.size() && is_oct(tpl[i])) {
          digits += tpl[i++];
          octal = true;
          const int value = (digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0');
          if (value > 0377)
            fail("octal escape value \\" + digits + " outside of range 0-0o377", tpl, at);
          literal += value < 0x80 ? std::string(1, static_cast<char>(value))
                                  : std::string{static_cast<char>(0xC0 | (value >> 6)),
                                                static_cast<char>(0x80 | (value & 0x3F))};
        }
      }
      if (!octal) add_group(std::stoul(digits), at);
    } else {
      switch (c) {
        case 'a':
          literal += '\a';
          break;
        case 'b':
          literal += '\b';
          break;
        case 'f':
          literal += '\f';
          break;
        case 'n':
          literal += '\n';
          break;
        case 'r':
          literal += '\r';
          break;
        case 't':
          literal += '\t';
          break;
        case 'v':
          literal += '\v';
          break;
        case '\\':
          literal += '\\';
          break;
        // Unknown ASCII-letter escapes are errors. Any other escaped character keeps its
        // backslash, so "\." inserts a backslash and a dot.
        default:
          if (is_ascii_letter(c)) fail(std::string("bad escape \\") + c, tpl, at);
          literal += '\\';
          literal += c;
      }
    }
  }
  if (!literal.empty()) pieces.emplace_back(std::move(literal));
  return pieces;
}

}  // namespace

Substitution substitute_all(const std::string& pattern, const std::string& replacement,
                            const std::string& text) {
  // Compiling and template parsing come first, so a bad pattern or template fails before any
  // matching.
  const CodePtr re = compile(pattern);
  const std::vector<Piece> pieces = parse_template(replacement, re.get());

  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> mctx(
      pcre2_match_context_create(nullptr), &pcre2_match_context_free);
  pcre2_set_match_limit(mctx.get(), kMatchLimit);
  pcre2_set_depth_limit(mctx.get(), kDepthLimit);
  pcre2_set_heap_limit(mctx.get(), kHeapLimitKib);
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
      pcre2_match_data_create_from_pattern(re.get(), nullptr), &pcre2_match_data_free);

  Substitution out;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  std::size_t pos = 0, last = 0;
  // After an empty match, the next search at the same place must not be empty there. Example: "x*"
  // replaced by "-" on "xa" matches "x" at 0 and then empty at 1. The search from 1 then moves on
  // to an empty match at 2, giving "--a-" with count 3.
  bool after_empty = false;
  while (pos <= text.size()) {
    const int rc = pcre2_match(re.get(), subject, text.size(), pos,
                               after_empty ? PCRE2_NOTEMPTY_ATSTART : 0, md.get(), mctx.get());
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      PCRE2_UCHAR buf[256];
      pcre2_get_error_message(rc, buf, sizeof buf);
      throw std::runtime_error(std::string("regular expression engine stopped: ") +
                               reinterpret_cast<char*>(buf));
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    const std::size_t start = ov[0], end = ov[1];
    // A \K inside a lookaround can report a start after the end, and the copy below needs start <=
    // end.
    if (start > end)
      throw std::runtime_error("regular expression engine stopped: \\K moved the match start");
    out.text.append(text, last, start - last);
    for (const auto& piece : pieces) {
      if (const auto* lit = std::get_if<std::string>(&piece)) {
        out.text += *lit;
      } else {
        const uint32_t g = std::get<uint32_t>(piece);
        // rc is one more than the highest group that took part. Groups beyond it, or unset ones,
        // give empty text, so a reference to an unmatched optional group inserts nothing.
        if (g < static_cast<uint32_t>(rc) && ov[2 * g] != PCRE2_UNSET)
          out.text.append(text, ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
      }
    }
    ++out.count;
    last = end;
    pos = end;
    after_empty = start == end;
  }
  out.text.append(text, last, std::string::npos);
  return out;
}

std::string pattern_replace(const std::string& filepath, const std::string& regex_pattern,
                            const std::string& replace_string) {
  logger::root_log()->info("[TOOL] pattern_replace('{}', '{}', '{}')", filepath, regex_pattern,
                           replace_string);
  std::string result;
  bool written = false;
  bool general_failure = false;
  try {
    // The file is offered to the checkpoint before it is resolved, read or written.
    add_file_to_checkpoint(filepath);
    const std::filesystem::path path = resolve_writable_path(filepath);
    if (!checkpoints_detail::is_regular_file_at(path)) {
      result = "Error: File not found at '" + filepath + "'";
    } else {
      const std::string text = read_tool_text(path);
      std::optional<Substitution> sub;
      try {
        // Only PatternError, from the pattern or the template, becomes the invalid-pattern text
        // and leaves sub empty, so nothing is written. Engine limits and unknown group names go to
        // the outer handler.
        sub = substitute_all(regex_pattern, replace_string, text);
      } catch (const PatternError& e) {
        result = std::string("Error: Invalid regular expression pattern: ") + e.what();
      }
      if (sub && sub->count == 0) {
        result = "No occurrences of the pattern were found in '" + filepath + "'. No changes made.";
      } else if (sub) {
        write_tool_text(path, sub->text);
        written = true;
        result = "Successfully performed " + std::to_string(sub->count) + " replacements in '" +
                 filepath + "'.";
        record_file_change(filepath, text, sub->text);
      }
    }
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    // Once the file is written, a later failure, such as in record_file_change, keeps the success
    // text because the file has already changed; it is only logged.
    if (written) {
      logger::root_log()->error(
          "[TOOL] pattern_replace : change to '{}' written but not recorded: {}", filepath,
          e.what());
    } else {
      result = "An error occurred during find and replace in '" + filepath + "': " + e.what();
      general_failure = true;
    }
  }
  // General failures log at error level; refusals and successes log at info.
  if (general_failure) {
    logger::root_log()->error("[TOOL] pattern_replace : {}", result);
  } else {
    logger::root_log()->info("[TOOL] pattern_replace : {}", result);
  }
  return result;
}

}  // namespace zemble::ai::tools
