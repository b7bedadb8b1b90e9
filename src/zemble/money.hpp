#pragma once
// Amounts of money typed by the user and shown to the user. Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace zemble::money {

// A number written the way Python's float() reads it: white space around it ignored, an optional
// sign, digits with an optional decimal point (one side may be empty), an optional exponent,
// single underscores between two digits, and the words inf, infinity and nan in any case.
// nullopt for anything else ("$5", "5,00", "0x10", "1 000"). May give an infinity or a NaN.
std::optional<double> parse_float(std::string_view text);

// A typed amount: parse_float, refusing infinities and NaN (and so numbers too large for a
// double, such as 1e400). A NaN stored in the settings would make them unreadable.
std::optional<double> parse_amount(std::string_view text);

// `value` with exactly two decimals and a comma between groups of thousands: "1,234.50", "-1.00".
std::string format_grouped(double value);
// "$" + format_grouped(value): "$1,234.50", "$-1.00".
std::string format_money(double value);
// "$" + two decimals without grouping: "$1234.50".
std::string format_money_plain(double value);

}  // namespace zemble::money
