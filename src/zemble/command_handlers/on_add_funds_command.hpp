#pragma once
// /add-funds <amount>: adds dollars to the prepaid balance by charging the saved card, or through
// the hosted checkout page when no card is saved.
#include <optional>
#include <string>

#include "zemble/support/task.hpp"

namespace zemble::command_handlers {

// Checks `amount_str` (missing, unreadable, not finite or below the minimum: a message, the prompt
// untouched), cuts it to whole cents, then with the input busy charges the saved card or opens the
// checkout page. From the busy text on, every way out gives the prompt back; failures are printed
// in red and logged, never raised (Cancelled passes). Run as a background task.
Awaitable<void> on_add_funds_command(std::optional<std::string> amount_str);

// Charges the saved card `amount` dollars and prints the outcome (the new balance, or the
// service's reason in red) and reports it to analytics. Once the charge went through no failure
// text follows: a balance that cannot be had shows as "(unavailable)". `id_token` is used only to
// read the balance. Raises nothing but Cancelled.
Awaitable<void> take_manual_payment(std::optional<std::string> user_id,
                                    std::optional<std::string> id_token, double amount);

// `amount` cut (not rounded) to whole cents in double arithmetic, as the service expects
// (19.99 gives 19.98); nullopt when whole cents cannot be held exactly (above 2^53 cents).
std::optional<double> sanitised_amount(double amount);

}  // namespace zemble::command_handlers
