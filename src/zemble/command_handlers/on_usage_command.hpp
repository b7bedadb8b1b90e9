#pragma once
// /usage: the session's tokens and cost, the estimated savings and the prepaid balance.
#include <string>

#include "zemble/support/task.hpp"

namespace zemble::command_handlers {

// With the input busy, reads the balance, then prints the report (the balance coloured by how low
// it is; "(unavailable)" in red, with a warning in the log, when it cannot be read). Gives the
// prompt back on every way out; an unexpected failure is logged. Run as a background task.
Awaitable<void> on_usage_command();

// The colour of a balance: "green" above $5, "yellow" above env::DEFAULT_TRIGGER_BALANCE, else
// "red".
std::string balance_colour(double balance);
// A token count in thousands with two decimals and grouping: "1,234.57k".
std::string format_token_count(long long tokens);
// An hourly rate without its decimals when it has none ("75", "1500"), else with two ("62.50").
std::string format_rate(double rate);

}  // namespace zemble::command_handlers
