// Characters by Unicode name: names in any letter case, algorithmic names and every alias.
#include "zemble/support/unicode_names.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace zemble::unicode {
namespace {

TEST(UnicodeNames, NamesAndAlgorithmicNamesInAnyCase) {
  struct Case {
    const char* name;
    std::optional<char32_t> code;
  } const kCases[] = {
      {"EM DASH", 0x2014},
      {"em dash", 0x2014},
      {"SPACE", 0x20},
      {"CJK UNIFIED IDEOGRAPH-4E00", 0x4E00},
      {"HANGUL SYLLABLE GA", 0xAC00},
      {"LATIN CAPITAL LETTER GHA", 0x1A2},
      {"line feed", 0x0A},
      {"ZWSP", 0x200B},
      {"EM  DASH", std::nullopt},
      {" EM DASH", std::nullopt},
      {"", std::nullopt},
      {"<control-0009>", std::nullopt},
      {"LATIN CAPITAL LETTER A WITH MACRON AND GRAVE", std::nullopt},  // a named sequence
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lookup_name(c.name), c.code);
  }
}

// The alias table is searched by halves: every entry must be found.
TEST(UnicodeNames, EveryAliasOfTheTableIsFound) {
  std::ifstream in(ZEMBLE_SOURCE_DIR "/src/zemble/support/unicode_name_aliases.inc");
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    // {"NAME", 0xHEX},
    const auto quote = line.find('"', 2);
    if (line.rfind("{\"", 0) != 0 || quote == std::string::npos) continue;
    ++seen;
    SCOPED_TRACE(line);
    const auto code = std::stoul(line.substr(line.find("0x", quote) + 2), nullptr, 16);
    EXPECT_EQ(lookup_name(line.substr(2, quote - 2)), static_cast<char32_t>(code));
  }
  EXPECT_GT(seen, 400);
}

}  // namespace
}  // namespace zemble::unicode
