#pragma once
// The account's balance at the maker's billing service: reading it, whether a card is saved, the
// automatic top-up before the account runs dry, and the low-balance warning. Loop thread only.
#include <optional>
#include <string>

#include "zemble/support/task.hpp"

namespace zemble::balance {

// The billing cloud functions this module calls besides the charge
// (FirebaseFunction::TAKE_PAYMENT).
inline constexpr const char* GET_BALANCE_FUNCTION = "get_balance";
inline constexpr const char* PAYMENT_STATUS_FUNCTION = "get_payment_status";

// The user's balance in dollars, or nullopt when it cannot be had (not signed in, a failed call, an
// odd reply); logged, never thrown (Cancelled passes). `id_token` nullopt: the session's.
Awaitable<std::optional<double>> get_user_balance(std::optional<std::string> user_id,
                                                  std::optional<std::string> id_token);

// True when the user has a card saved with the payment service. Throws the cloud call's errors.
Awaitable<bool> payment_details_provided(std::optional<std::string> user_id,
                                         std::optional<std::string> id_token);

// True when the account can pay for further requests. Below the settings' trigger balance it
// first charges the saved card with the settings' charge amount, when automatic top-up is on and
// the cool-down since the last automatic charge has passed. An unreadable balance gives false.
Awaitable<bool> ensure_balance();

// Prints a warning when the balance is below the trigger balance and no automatic top-up will
// refill it. Never throws (Cancelled passes).
Awaitable<void> check_and_warn_low_balance();

}  // namespace zemble::balance
