#pragma once
// Text rules that stored files and messages share with the Python-written records they follow:
// JSON text, float formatting, splitlines, strip, code-point length, repr.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace zemble::py {

using Json = nlohmann::ordered_json;

// JSON text like json.dumps: indent < 0 gives the one-line form with ", " and ": " separators;
// indent >= 0 gives one item per line with that indent and "," / ": " separators. ensure_ascii
// escapes every non-ASCII code point as \uXXXX (surrogate pairs above U+FFFF). Floats use
// format_float. Key order is the record's order.
std::string dumps(const Json& value, int indent = -1, bool ensure_ascii = true);
// Compact form with "," and ":" separators (no spaces).
std::string dumps_compact(const Json& value, bool ensure_ascii = true);

// A double as Python's repr/str prints it: shortest round-trip digits, "1.0", "1e-05", "1e+16",
// "inf", "nan".
std::string format_float(double v);
// Round half to even to `ndigits` decimals, as round(v, n).
double round_half_even(double v, int ndigits);
// "1,234,567" grouping of an integer, as f"{n:,}".
std::string group_thousands(long long n);

// str.splitlines(): splits on \n, \r, \r\n, \v, \f, \x1c-\x1e, \x85, U+2028, U+2029; no trailing
// empty item; keepends keeps the breaks.
std::vector<std::string> splitlines(std::string_view s, bool keepends = false);
// str.strip()/lstrip()/rstrip() with Python's white-space set (ASCII and Unicode spaces).
std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// str.split() with no separator: runs of white space.
std::vector<std::string> split_whitespace(std::string_view s);
// len(str): the number of code points of UTF-8 text (invalid bytes count one each).
std::size_t cp_len(std::string_view s);
// repr(str): quoted with ' unless the text holds ' and no ", escapes as Python does.
std::string repr(std::string_view s);
// bool(value) of a stored value: null, false, zero, and empty texts, lists and records are false.
bool truthy(const Json& value);
// Invalid UTF-8 sequences replaced with U+FFFD (as decode(errors="replace")).
std::string to_valid_utf8(std::string_view s);

}  // namespace zemble::py
