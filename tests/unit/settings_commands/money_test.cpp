/*
 * parse_amount accepts only plain finite decimal numbers: an optional sign, digits with an
 * optional point on either side, and an optional complete exponent, with outer blanks stripped. It
 * rejects currency signs, units, commas, inner spaces, hex, infinities, NaN and values beyond a
 * double's range. format_money_plain always shows two decimals with no thousands grouping.
 */
#include "zemble/money.hpp"

#include <gtest/gtest.h>

namespace zemble::money {
namespace {

TEST(Money, ParseAmountTakesOnlyFiniteDecimalNumbers) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const Case kCases[] = {
      {"85", 85.0},      {" 62.5 ", 62.5}, {"+1e2", 100.0}, {".5", 0.5},  {"5.", 5.0},
      {"-10", -10.0},    {"1E-1", 0.1},    {"", {}},        {".", {}},    {"$75", {}},
      {"75/h", {}},      {"5,00", {}},     {"1e", {}},      {"1e+", {}},  {"inf", {}},
      {"-Infinity", {}}, {"nan", {}},      {"1e400", {}},   {"0x10", {}}, {"1 000", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_amount(c.text), c.want);
  }
}

TEST(Money, PlainFormatHasTwoDecimalsAndNoGrouping) {
  EXPECT_EQ(format_money_plain(1234.5), "$1234.50");
  EXPECT_EQ(format_money_plain(85), "$85.00");
}

}  // namespace
}  // namespace zemble::money
