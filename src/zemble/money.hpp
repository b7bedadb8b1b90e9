#pragma once
// Amounts of money typed by the user and shown to the user. Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace zemble::money {

// A typed amount: white space around it ignored, an optional sign, digits with an optional decimal
// point (one side may be empty, not both), an optional exponent. nullopt for anything else ("$5",
// "5,00", "inf", "nan") and for numbers too large for a double ("1e400").
std::optional<double> parse_amount(std::string_view text);

// "$" + `value` with exactly two decimals and no digit grouping: "$1234.50".
std::string format_money_plain(double value);

}  // namespace zemble::money
