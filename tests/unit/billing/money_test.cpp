/*
 * Tests the money helpers. parse_float accepts the text forms a Python float() accepts:
 * surrounding whitespace, one sign, underscores between digits, exponents, and the words for
 * infinity and NaN. parse_amount narrows that to finite values. format_money and
 * format_money_plain print a dollar sign and two decimals, with and without thousands grouping.
 * The tests are tables, and SCOPED_TRACE names the input that failed.
 */
#include "zemble/money.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace zemble::money {
namespace {

// The table sets the underscore rule: an underscore must sit between two digits, so a leading,
// trailing or doubled one, or one next to the point, is refused. It also refuses hex, comma
// grouping, an inner space, non-ASCII digits, and an exponent without digits. Underflow such as
// 1e-400 reads as 0 rather than being refused.
TEST(Money, ParseFloatFollowsPythonFloat) {
  struct Case {
    const char* text;
    std::optional<double> want;  // nullopt: refused
  } const kCases[] = {
      {"12.5", 12.5},      {" 12.5 ", 12.5},   {"\t7\n", 7.0},      {"1_000", 1000.0},
      {"1_000.2_5", 1000.25}, {"1e2", 100.0},  {"1E+2", 100.0},     {"2.5e-1", 0.25},
      {"1e1_0", 1e10},     {".5", 0.5},        {"5.", 5.0},         {"+7", 7.0},
      {"-5", -5.0},        {"0", 0.0},         {"007", 7.0},        {"1e-400", 0.0},
      {"abc", std::nullopt}, {"$5", std::nullopt}, {"5,00", std::nullopt}, {"0x10", std::nullopt},
      {"1 000", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt}, {".", std::nullopt},
      {"e5", std::nullopt}, {"1e", std::nullopt}, {"1e+", std::nullopt}, {"_1", std::nullopt},
      {"1_", std::nullopt}, {"1__0", std::nullopt}, {"1_.5", std::nullopt}, {"1._5", std::nullopt},
      {"--5", std::nullopt}, {"+-5", std::nullopt}, {"5$", std::nullopt}, {"infx", std::nullopt},
      {"12.5.1", std::nullopt}, {"１２", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // Comparing optionals checks presence as well as value, so a refused text passes only if
    // parse_float returns nullopt.
    EXPECT_EQ(parse_float(c.text), c.want);
  }
}

// The words are matched case-insensitively, with a sign and surrounding whitespace allowed.
// Overflow such as 1e400 yields infinity rather than a refusal.
TEST(Money, ParseFloatReadsTheWordsForInfinityAndNan) {
  for (const char* text : {"inf", "INF", "+Infinity", " infinity "}) {
    SCOPED_TRACE(text);
    // The ASSERT stops the case before the dereference below can touch an empty optional.
    ASSERT_TRUE(parse_float(text));
    EXPECT_EQ(*parse_float(text), INFINITY);
  }
  EXPECT_EQ(*parse_float("-Infinity"), -INFINITY);
  EXPECT_EQ(*parse_float("1e400"), INFINITY);
  for (const char* text : {"nan", "NaN", "-nan"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(parse_float(text));
    // NaN never compares equal to itself, so std::isnan is used instead of EXPECT_EQ.
    EXPECT_TRUE(std::isnan(*parse_float(text)));
  }
}

// parse_amount refuses infinite and NaN values, overflow that reaches infinity, and everything
// parse_float refuses. Negative values still parse.
TEST(Money, ParseAmountRefusesWhatIsNotAFiniteNumber) {
  for (const char* text : {"inf", "-Infinity", "nan", "1e400", "-1e400", "$5", "5,00", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_amount(text));
  }
  EXPECT_EQ(parse_amount(" 1_000 "), 1000.0);
  EXPECT_EQ(parse_amount("-5"), -5.0);  // the caller's minimum refuses it
  // A very large but finite value passes unchanged.
  EXPECT_EQ(parse_amount("1e307"), 1e307);
}

// Rounding follows the exact binary value of each double rather than its decimal text. A negative
// sign comes after the dollar sign.
TEST(Money, FormatsTwoDecimalsWithAndWithoutGrouping) {
  struct Case {
    double value;
    const char* grouped;
    const char* plain;
  } const kCases[] = {
      {0.0, "$0.00", "$0.00"},
      {1234.5, "$1,234.50", "$1234.50"},
      {999.999, "$1,000.00", "$1000.00"},
      {1234567.891, "$1,234,567.89", "$1234567.89"},
      {-1.0, "$-1.00", "$-1.00"},
      {-1234.5, "$-1,234.50", "$-1234.50"},
      {12.345, "$12.35", "$12.35"},  // the double lies just above the half
      {2.675, "$2.67", "$2.67"},     // ... and this one just below
      {0.125, "$0.12", "$0.12"},     // an exact half goes to the even digit
      {100.0, "$100.00", "$100.00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.grouped);
    EXPECT_EQ(format_money(c.value), c.grouped);
    EXPECT_EQ(format_money_plain(c.value), c.plain);
  }
  // format_grouped gives the grouped digits with no dollar sign: 1234567 × 0.001 is 1234.567,
  // which prints as 1,234.57.
  EXPECT_EQ(format_grouped(1234567.0 * 0.001), "1,234.57");
}

}  // namespace
}  // namespace zemble::money
