/*
 * Reads the balance and payment status through the billing functions and decides on automatic
 * top-ups. ensure_balance fetches the balance and reads the balance settings; only when the
 * balance is below trigger_balance, auto-charge is on with a positive amount, the cool-down since
 * last_auto_charge_time has passed and a card is on file does it call auto_charge.
 * check_and_warn_low_balance uses the same threshold to print a warning when no refill is set up.
 * Cancelled is rethrown; other failures are mostly logged and turned into nullopt.
 */
#include "zemble/balance.hpp"

#include <fmt/format.h>

#include <chrono>

#include "zemble/analytics.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/firebase.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::balance {
namespace {

// Starts from the env defaults; each field is replaced only by a value of the right JSON type.
struct BalanceSettings {
  bool auto_charge = true;
  double charge_amount = env::DEFAULT_CHARGE_AMOUNT;
  double trigger_balance = env::DEFAULT_TRIGGER_BALANCE;
  double charge_cooldown = env::AUTO_CHARGE_COOLDOWN_SECONDS;
};

BalanceSettings read_settings() {
  BalanceSettings s;
  const Json& all = get_state().user_settings;
  // Settings that are missing or not objects leave every default in place.
  if (!all.is_object() || !all.contains("balance") || !all["balance"].is_object()) return s;
  const Json& b = all["balance"];
  if (b.contains("auto_charge") && b["auto_charge"].is_boolean())
    s.auto_charge = b["auto_charge"].get<bool>();
  auto number = [&](const char* key, double& out) {
    if (b.contains(key) && b[key].is_number() && !b[key].is_boolean()) out = b[key].get<double>();
  };
  number("charge_amount", s.charge_amount);
  number("trigger_balance", s.trigger_balance);
  number("charge_cooldown", s.charge_cooldown);
  return s;
}

// Wall-clock seconds as a double, the unit of last_auto_charge_time and charge_cooldown.
double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// No recorded charge, or a non-numeric one, counts as passed. Example: cool-down 3600 and a charge
// 1000 seconds ago gives 1000 < 3600, so no charge.
bool cooldown_passed(const BalanceSettings& s) {
  const std::optional<Json>& last = get_state().usage.last_auto_charge_time;
  if (!last || !last->is_number()) return true;
  return now_seconds() - last->get<double>() >= s.charge_cooldown;
}

// Every billing call asks for the auth token; an empty id token is treated like none.
TriggerOptions billing_options(const std::optional<std::string>& id_token) {
  TriggerOptions options;
  options.use_auth_token = true;
  if (id_token && !id_token->empty()) options.id_token = id_token;
  return options;
}

Json user_payload(const std::optional<std::string>& user_id) {
  return {{"user_id", user_id ? Json(*user_id) : Json(nullptr)}};
}

// Charges the saved card `amount` dollars as an automatic top-up; the new balance, or nullopt
// when the charge failed (logged and reported).
Awaitable<std::optional<double>> auto_charge(const std::optional<std::string>& user_id,
                                             double amount) {
  Json payload = user_payload(user_id);
  payload["amount"] = amount;
  payload["is_auto_charge"] = true;
  // The exception is kept so Cancelled can be rethrown after the try; a declined or failed charge
  // then records a failure event and gives nullopt.
  std::exception_ptr failure;
  try {
    const Json reply =
        co_await trigger_function(std::string(to_string(FirebaseFunction::TAKE_PAYMENT)),
                                  std::move(payload), billing_options(std::nullopt));
    // Only a JSON boolean true in "success" counts as a completed charge.
    if (reply.is_object() && reply.value("success", Json()) == true) {
      // Recorded at once: a charge that went through must not be repeated within the cool-down.
      get_state().usage.last_auto_charge_time = now_seconds();
      analytics::track_add_funds_success(user_id, amount);
      utils::cout(fmt::format("\nAdded ${:.2f} to your balance from your saved card.", amount),
                  "green");
      const Json inner = reply.value("payload", Json::object());
      if (inner.is_object() && inner.contains("balance") && inner["balance"].is_number())
        co_return inner["balance"].get<double>();
      // If this read fails too, nullopt comes back although the charge went through, and
      // ensure_balance keeps the old balance.
      co_return co_await get_user_balance(user_id, std::nullopt);
    }
    logger::root_log()->warn("Automatic top-up was declined: {}", reply.dump());
  } catch (...) {
    failure = std::current_exception();
  }
  if (is_cancelled(failure)) std::rethrow_exception(failure);
  if (failure) logger::root_log()->warn("Automatic top-up failed: {}", describe(failure));
  analytics::track_add_funds_failure(user_id, amount, "auto_charge");
  co_return std::nullopt;
}

}  // namespace

// Only a numeric payload.balance counts; any other reply is logged and gives nullopt, as does any
// failure except Cancelled.
Awaitable<std::optional<double>> get_user_balance(std::optional<std::string> user_id,
                                                  std::optional<std::string> id_token) {
  std::exception_ptr failure;
  try {
    const Json reply = co_await trigger_function(GET_BALANCE_FUNCTION, user_payload(user_id),
                                                 billing_options(id_token));
    const Json inner = reply.is_object() ? reply.value("payload", Json()) : Json();
    if (inner.is_object() && inner.contains("balance") && inner["balance"].is_number() &&
        !inner["balance"].is_boolean())
      co_return inner["balance"].get<double>();
    logger::root_log()->warn("Balance reply without a balance: {}", reply.dump());
    co_return std::nullopt;
  } catch (...) {
    failure = std::current_exception();
  }
  if (is_cancelled(failure)) std::rethrow_exception(failure);
  logger::root_log()->warn("Could not read the balance: {}", describe(failure));
  co_return std::nullopt;
}

// No catch here: a failed call propagates to the caller, ensure_balance included. A missing
// payload or flag reads as false.
Awaitable<bool> payment_details_provided(std::optional<std::string> user_id,
                                         std::optional<std::string> id_token) {
  const Json reply = co_await trigger_function(PAYMENT_STATUS_FUNCTION, user_payload(user_id),
                                               billing_options(id_token));
  const Json inner = reply.is_object() ? reply.value("payload", Json()) : Json();
  co_return inner.is_object() && py::truthy(inner.value("payment_details_provided", Json(false)));
}

// False when the balance cannot be read. Example: trigger 5, balance 3, charge amount 10 and a
// card on file give a top-up; a new balance of 13 returns true. At or above the trigger it simply
// returns balance > 0.
Awaitable<bool> ensure_balance() {
  const std::optional<std::string> user_id = get_state().auth.user_id;
  std::optional<double> balance = co_await get_user_balance(user_id, std::nullopt);
  if (!balance) co_return false;
  const BalanceSettings settings = read_settings();
  if (*balance >= settings.trigger_balance) co_return *balance > 0;
  if (!settings.auto_charge || settings.charge_amount <= 0 || !cooldown_passed(settings))
    co_return *balance > 0;
  const bool card = co_await payment_details_provided(user_id, std::nullopt);
  if (card) {
    const std::optional<double> topped_up = co_await auto_charge(user_id, settings.charge_amount);
    if (topped_up) balance = topped_up;
  }
  co_return *balance > 0;
}

// Warns only below the trigger balance, and only when auto-charge is off or no card is on file.
Awaitable<void> check_and_warn_low_balance() {
  std::exception_ptr failure;
  try {
    const std::optional<std::string> user_id = get_state().auth.user_id;
    const std::optional<double> balance = co_await get_user_balance(user_id, std::nullopt);
    const BalanceSettings settings = read_settings();
    if (!balance || *balance >= settings.trigger_balance) co_return;
    bool refills = false;
    if (settings.auto_charge) refills = co_await payment_details_provided(user_id, std::nullopt);
    if (refills) co_return;
    utils::cout(fmt::format("\nYour balance is low: ${:.2f}. Add funds with /add-funds <amount>.",
                            *balance),
                "yellow");
  } catch (...) {
    failure = std::current_exception();
  }
  if (is_cancelled(failure)) std::rethrow_exception(failure);
  logger::root_log()->warn("Low-balance check failed: {}", describe(failure));
}

}  // namespace zemble::balance
