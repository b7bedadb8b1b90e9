// The token estimate: exact on the pieces that are always one token, close on real text.
#include "zemble/ai/tokenizer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zemble::ai {
namespace {

TEST(TokenCounter, PiecesThatAreOneTokenEach) {
  struct Case {
    const char* text;
    std::size_t tokens;
  };
  const Case kCases[] = {
      {"", 0},
      {"hello world", 2},
      {"The quick brown fox jumps over the lazy dog.", 10},
      {"1234567", 3},       // digits go in groups of three
      {"a\n\n\n    b", 4},  // "a", the line breaks, the indent, " b"
      {"x = y;\n", 4},      // "x", " =", " y", ";\n"
      {"don't stop", 2},    // a contraction stays with its word
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(count_text_tokens(c.text), c.tokens);
  }
}

// Reference counts from the o200k tokenizer for two small samples; the estimate stays within 10%
// (over a large corpus it is within about 1%).
TEST(TokenCounter, CloseToTheReferenceOnProseAndCode) {
  struct Case {
    const char* name;
    std::string text;
    double reference;
  };
  const Case kCases[] = {
      {"prose",
       R"(When a goal starts, the assistant reads the project's files, asks a few clarifying questions and
proposes a plan. Each step of the plan names the files it will change, and the developer can accept,
refine or reject it before any code is written. Checkpoints keep the state from before every change,
so a rejected step is undone in one keystroke, and the summaries index lets later goals find the
relevant files without reading the whole tree again.
)",
       96},
      {"code",
       R"(std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}
)",
       110},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const double estimate = static_cast<double>(count_text_tokens(c.text));
    EXPECT_NEAR(estimate, c.reference, c.reference * 0.10);
  }
}

TEST(TokenCounter, AnyBytesAreCounted) {
  EXPECT_GT(count_text_tokens("\xff\xfe\x80 broken \xc3"), 0u);
  EXPECT_GE(count_text_tokens("今天我们写一个程序"),
            5u);  // ideographs cost more than one token a word
  const std::string blanks(1000, ' ');
  EXPECT_LE(count_text_tokens(blanks), 10u);
}

}  // namespace
}  // namespace zemble::ai
