/*
 * Checks the Python-style text helpers in zemble::py against expected strings laid out the way
 * Python prints them. Covered are JSON dumping in indented, one-line and compact forms, float
 * repr, half-even rounding, thousands grouping, line splitting, white-space stripping, code point
 * counting, repr quoting, UTF-8 repair and truthiness. Table-driven tests wrap each case in
 * SCOPED_TRACE so that a failure names its input.
 */
#include "zemble/support/pytext.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zemble::py {
namespace {

TEST(PyText, DumpsIndentedMatchesPythonLayout) {
  Json v = Json::object();
  v["a"] = Json::array({1, 2.5, Json::object()});
  v["b"] = "\xC3\xA9\xF0\x9F\x98\x80\x01\"";
  v["c"] = nullptr;
  v["d"] = Json::array();
  EXPECT_EQ(dumps(v, 2),
            "{\n  \"a\": [\n    1,\n    2.5,\n    {}\n  ],\n"
            "  \"b\": \"\\u00e9\\ud83d\\ude00\\u0001\\\"\",\n  \"c\": null,\n  \"d\": []\n}");
}

TEST(PyText, DumpsOneLineAndCompactForms) {
  Json v = Json::object();
  v["z"] = Json::array({1, true, "x"});
  v["a"] = -3;
  // The default form is one line with ", " and ": " separators. Since "z" prints before "a", keys
  // keep insertion order rather than being sorted.
  EXPECT_EQ(dumps(v), "{\"z\": [1, true, \"x\"], \"a\": -3}");
  // The compact form drops the spaces after the separators.
  EXPECT_EQ(dumps_compact(v), "{\"z\":[1,true,\"x\"],\"a\":-3}");
  // An indent of -1 keeps the one-line form, and false as the third argument turns off ASCII
  // escaping, so UTF-8 bytes pass through.
  EXPECT_EQ(dumps(Json("\xC3\xA9"), -1, false), "\"\xC3\xA9\"");
  // Infinity is written bare, not as a string.
  EXPECT_EQ(dumps(Json(std::numeric_limits<double>::infinity())), "Infinity");
  // A whole-valued double keeps ".0", so it is not printed as an integer.
  EXPECT_EQ(dumps(Json(1.0)), "1.0");
  // Control characters and escapes that JSON names.
  EXPECT_EQ(dumps(Json("\n\r\t\b\f\\\x1f")), "\"\\n\\r\\t\\b\\f\\\\\\u001f\"");
  EXPECT_EQ(dumps(Json("~\x7f")), "\"~\\u007f\"");  // DEL is escaped, as Python does
  // With ASCII escaping off, DEL is written through unchanged.
  EXPECT_EQ(dumps(Json("\x7f"), -1, false), "\"\x7f\"");
  // Bytes that are not UTF-8 come out as the replacement character.
  EXPECT_EQ(dumps(Json(std::string("a\xFF"))), "\"a\\ufffd\"");
}

TEST(PyText, FormatFloatFollowsRepr) {
  struct Case {
    double v;
    const char* want;
  };
  // Shortest round-trip digits are used, with exponent form once the decimal exponent is 16 or
  // more or below -4. So 1e16 gives "1e+16" while 1e15 stays positional, and 1e-5 gives "1e-05"
  // while 0.0001 stays positional. Exponents have at least two digits, and -0.0 keeps its sign.
  const Case kCases[] = {
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-2.5e-7, "-2.5e-07"},
      {1e22, "1e+22"},
      {-0.0, "-0.0"},
      {3.0, "3.0"},
      {2.5, "2.5"},
      {1234.5678, "1234.5678"},
      {std::nan(""), "nan"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_float(c.v), c.want);
  }
}

TEST(PyText, RoundHalfEvenOnExactBinaryValue) {
  struct Case {
    double v;
    int n;
    double want;
  };
  // Rounding works on the exact stored binary value. 2.675 is stored just below the midpoint and
  // gives 2.67. 0.125 is exactly halfway and goes to the even digit, giving 0.12, while 0.375
  // gives 0.38. A negative n rounds to tens or hundreds, so 1234 with -2 gives 1200.
  const Case kCases[] = {
      {2.675, 2, 2.67}, {0.125, 2, 0.12}, {0.375, 2, 0.38},
      {2.5, 0, 2.0},    {3.5, 0, 4.0},    {1234.0, -2, 1200.0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(round_half_even(c.v, c.n), c.want);
  }
  // -0.5 rounds to zero with its sign kept, so the result is -0.0 rather than +0.0.
  EXPECT_TRUE(std::signbit(round_half_even(-0.5, 0)));
}

TEST(PyText, GroupThousands) {
  EXPECT_EQ(group_thousands(0), "0");
  EXPECT_EQ(group_thousands(999), "999");
  EXPECT_EQ(group_thousands(1234567), "1,234,567");
  EXPECT_EQ(group_thousands(-1000), "-1,000");
  // The smallest long long has no positive counterpart in long long. The expected text shows all
  // its digits grouped correctly all the same.
  EXPECT_EQ(group_thousands(std::numeric_limits<long long>::min()), "-9,223,372,036,854,775,808");
}

TEST(PyText, SplitlinesBreaksLikePython) {
  using V = std::vector<std::string>;
  // "\r\n" counts as one break, while "\r", "\v", "\x1c" and multi-byte separators each end a
  // line. A break at the very end adds no empty final item.
  EXPECT_EQ(splitlines("a\r\nb\rc\vd\x1c"
                       "e\xE2\x80\xA8"
                       "f\n"),
            (V{"a", "b", "c", "d", "e", "f"}));
  // With true as the second argument, each line keeps its own break characters.
  EXPECT_EQ(splitlines("a\n\nb\n", true), (V{"a\n", "\n", "b\n"}));
  EXPECT_EQ(splitlines("x\xC2\x85y"), (V{"x", "y"}));
  EXPECT_EQ(splitlines(""), V{});
  // An empty string yields no lines, but a lone "\n" yields one empty line.
  EXPECT_EQ(splitlines("\n"), V{""});
  EXPECT_EQ(splitlines("no break"), V{"no break"});
}

TEST(PyText, StripUsesPythonWhiteSpace) {
  // U+3000 and U+00A0 are white space; U+200B (zero-width space) is not.
  EXPECT_EQ(strip(" \t\xE3\x80\x80x y\xC2\xA0"), "x y");
  EXPECT_EQ(strip("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
  // The ASCII separators from \x1c to \x1f and the vertical tab count as white space for
  // stripping.
  EXPECT_EQ(strip("\x1c\x1f a \x0b"), "a");
  EXPECT_EQ(lstrip("  a  "), "a  ");
  EXPECT_EQ(rstrip("  a  "), "  a");
  EXPECT_EQ(strip("   "), "");
  EXPECT_EQ(split_whitespace("  a\tb\xE3\x80\x80"
                             "c  "),
            (std::vector<std::string>{"a", "b", "c"}));
  // Splitting drops empty pieces, so text made only of white space gives an empty vector.
  EXPECT_TRUE(split_whitespace(" \n ").empty());
}

TEST(PyText, CodePointLength) {
  EXPECT_EQ(cp_len(""), 0u);
  EXPECT_EQ(cp_len("abc"), 3u);
  EXPECT_EQ(cp_len("\xC3\xA9\xF0\x9F\x98\x80"), 2u);
  EXPECT_EQ(cp_len("a\xFF\xFE"), 3u);
  // Valid UTF-8 counts one per code point, and every byte of an invalid or cut sequence counts as
  // one. So "a\xFF\xFE" gives 3.
  EXPECT_EQ(cp_len("\xE2\x82"), 2u);  // a cut sequence counts its bytes
}

TEST(PyText, ReprQuotesAndEscapes) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case kCases[] = {
      {"it's", "\"it's\""},
      {"a\"b'c", "'a\"b\\'c'"},
      {"plain", "'plain'"},
      {"back\\slash", "'back\\\\slash'"},
      {"tab\there\x7f\xC2\x85\xC2\xA0\xE2\x80\xA8\xC3\xA9\xF0\x9F\x98\x80\xF3\xA0\x80\x81",
       "'tab\\there\\x7f\\x85\\xa0\\u2028\xC3\xA9\xF0\x9F\x98\x80\\U000e0001'"},
      {"\n\r\x01", "'\\n\\r\\x01'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(repr(c.in), c.want);
  }
}

TEST(PyText, InvalidUtf8IsReplacedPerMaximalSubpart) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::string R = "\xEF\xBF\xBD";
  // Each maximal invalid subpart becomes one replacement character R. A cut prefix of a valid
  // sequence gives a single R, while bytes that cannot continue any valid sequence are replaced
  // one by one.
  const Case kCases[] = {
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\xE2\x82"
       "x",
       R + "x"},                    // cut 3-byte sequence: one replacement
      {"\xED\xA0\x80", R + R + R},  // surrogate: each byte replaced
      {"\xF0\x9F\x98", R},          // cut at the end
      {"\xC0\xAF", R + R},          // overlong lead
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_valid_utf8(c.in), c.want);
  }
}

}  // namespace
}  // namespace zemble::py

// This test sits outside the anonymous namespace, so it names the helpers through
// using-declarations.
TEST(PyText, TruthinessOfStoredValues) {
  using zemble::py::Json;
  using zemble::py::truthy;
  // Null, false, zero numbers, and empty strings, arrays and objects are falsy.
  for (const Json& falsy : {Json(nullptr), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()}) {
    SCOPED_TRACE(falsy.dump());
    EXPECT_FALSE(truthy(falsy));
  }
  // Any non-empty container is truthy even if it only holds falsy values, and so is a string of
  // one space.
  for (const Json& given : {Json(true), Json(-1), Json(0.5), Json(" "), Json::array({0}), Json{{"a", nullptr}}}) {
    SCOPED_TRACE(given.dump());
    EXPECT_TRUE(truthy(given));
  }
}
