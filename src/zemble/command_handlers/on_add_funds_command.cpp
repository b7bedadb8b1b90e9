/*
 * Runs /add-funds. on_add_funds_command checks and cuts the amount, marks the input busy and asks
 * whether payment details are saved. Without them, hosted_checkout asks the service for a checkout
 * page and opens it, unless the reply says to charge the saved card anyway. take_manual_payment
 * then calls the payment function. On success it prints the balance from the reply, or a fetched
 * one. On failure it maps an error reply's response code to a red message and an analytics reason.
 * Every catch-all rethrows Cancelled, and every other failure ends up as printed text and a log
 * line.
 */
#include "zemble/command_handlers/on_add_funds_command.hpp"

#include <fmt/format.h>

#include <cmath>

#include "zemble/analytics.hpp"
#include "zemble/balance.hpp"
#include "zemble/command_handlers/billing_common.hpp"
#include "zemble/enums.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/firebase.hpp"
#include "zemble/logger.hpp"
#include "zemble/money.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::command_handlers {
namespace {

constexpr const char* INVALID_AMOUNT =
    "\nInvalid amount. Please enter a positive numeric value for the funds to add.";
constexpr const char* CHECKOUT_FAILED =
    "Failed to initiate checkout for payment details and fund addition.";
constexpr const char* NOT_PROCESSED = "\nError: The payment could not be processed.";

auto add_funds_log() { return logger::get_logger("on_add_funds_command"); }

// Makes trigger_function send the signed-in user's auth token; both service calls here use it.
TriggerOptions signed_in() {
  TriggerOptions options;
  options.use_auth_token = true;
  return options;
}

// `message` is printed in red, and `reason` goes to analytics::track_add_funds_failure.
struct Refusal {
  const char* message;
  const char* reason;
};

// The message and analytics reason for an error reply's response code.
Refusal refusal_for(const Json& code) {
  // The lookup key is the service's response code. The analytics reason usually matches it, but
  // "pending_balance" reports "balance_update_error".
  static const std::pair<const char*, Refusal> kKnown[] = {
      {"card_error",
       {"\nError: There was a problem using your provided card, please update your card details "
        "using the /payment-details command and try again.",
        "card_error"}},
      {"stripe_error",
       {"\nError: Stripe was not able to process this transaction, please try again later.",
        "stripe_error"}},
      {"pending_balance",
       {"\nError: Your card was charged but we couldn't update your account balance right now. "
        "We'll resolve this shortly; apologies for the inconvenience.",
        "balance_update_error"}},
      {"missing_payment_details",
       {"\nError: Payment details have not been setup, please use the /payment-details command to "
        "setup your card for payment.",
        "missing_payment_details"}},
  };
  // A non-string code, or a string not in the table, falls through to NOT_PROCESSED with reason
  // "unknown".
  if (code.is_string())
    for (const auto& [name, refusal] : kKnown)
      if (code.get<std::string>() == name) return refusal;
  return {NOT_PROCESSED, "unknown"};
}

// The refusal that an error reply's body names; an unreadable body is an unknown refusal.
Refusal refusal_of_error_reply(const std::string& body) {
  // Parsing with exceptions off means malformed text yields a non-object, which becomes the
  // unknown refusal. Example: {"payload":{"response_code":"card_error"}} selects the card message.
  const Json reply = Json::parse(body, nullptr, false);
  if (!reply.is_object()) return refusal_for(Json());
  const Json payload = reply.value("payload", Json::object());
  if (!payload.is_object()) return refusal_for(Json());
  return refusal_for(payload.value("response_code", Json()));
}

// The balance after a successful charge: the reply's, else asked for; "(unavailable)" without one.
Awaitable<std::string> balance_text(const Json& inner, const std::optional<std::string>& user_id,
                                    const std::optional<std::string>& id_token) {
  // A numeric "balance" in the reply is used as is. Otherwise the balance is fetched in a second
  // call, which may itself throw.
  if (inner.is_object() && inner.contains("balance") && inner["balance"].is_number() &&
      !inner["balance"].is_boolean())
    co_return money::format_money(inner["balance"].get<double>());
  const std::optional<double> balance = co_await balance::get_user_balance(user_id, id_token);
  co_return balance ? money::format_money(*balance) : "(unavailable)";
}

void print_success(double amount, const std::string& balance) {
  tui::StyledText text("\nPayment of ", "default");
  text.append(money::format_money_plain(amount), "green");
  text.append(" has been processed successfully! Your current balance is now: ", "default");
  text.append(balance, "green");
  utils::cout(text);
}

// HANDLED means the checkout path said everything needed. CHARGE_SAVED_CARD tells the caller to go
// on to take_manual_payment.
enum class CheckoutOutcome { HANDLED, CHARGE_SAVED_CARD };

// Asks for a checkout page for `amount` and opens it. A successful reply without an address means
// the saved card is charged after all; an address that fails the check is a failed checkout.
Awaitable<CheckoutOutcome> hosted_checkout(const AuthState& auth, double amount) {
  Json payload = {{"user_id", user_id_value(auth.user_id)}, {"amount", amount}};
  const Json reply = co_await trigger_function(
      std::string(to_string(FirebaseFunction::GET_PAYMENT_DETAILS)), std::move(payload), signed_in());
  // Each throw here reaches on_add_funds_command's catch-all, which prints CHECKOUT_FAILED.
  if (!reply.is_object()) throw ZembleInvalidResponseError("The checkout reply is not a record.");
  if (!py::truthy(reply.value("success", Json()))) {
    // A refused reply shows the service's own payload text, or CHECKOUT_FAILED when it has none. A
    // non-string payload throws instead.
    const Json text = reply.contains("payload") ? reply["payload"] : Json(CHECKOUT_FAILED);
    if (!text.is_string())
      throw ZembleInvalidResponseError("The refused checkout reply's payload is not a text.");
    utils::cout("\nError: " + text.get<std::string>(), "red");
    co_return CheckoutOutcome::HANDLED;
  }
  const Json inner = reply.value("payload", Json::object());
  if (!inner.is_object())
    throw ZembleInvalidResponseError("The checkout reply's payload is not a record.");
  const Json url = inner.value("session_url", Json());
  // When session_url is missing or something py::truthy rejects, the saved card is charged.
  if (!py::truthy(url)) co_return CheckoutOutcome::CHARGE_SAVED_CARD;
  if (!url.is_string() || !is_safe_checkout_url(url.get<std::string>())) {
    // The address itself stays out of the log: it may be a live payment session.
    add_funds_log()->error("Refused the checkout page address ({} of JSON type {}).",
                 url.is_string() ? std::to_string(url.get<std::string>().size()) + " bytes" : "value",
                 url.type_name());
    utils::cout(std::string("\nError: ") + CHECKOUT_FAILED, "red");
    co_return CheckoutOutcome::HANDLED;
  }
  const std::string address = url.get<std::string>();
  // The address is both opened in the browser and printed as a link, so the user can still reach
  // it if the launch fails.
  open_checkout_page(address);
  utils::cout(checkout_link_text(
      "\nPlease complete the Stripe checkout to add funds to your account. If the Stripe page "
      "didn't automatically open, please click (or Ctrl+click) the link below:\n\n",
      address));
  co_return CheckoutOutcome::HANDLED;
}

}  // namespace

std::optional<double> sanitised_amount(double amount) {
  // Truncates toward zero: 19.999 gives 1999.9 cents, then 1999, then 19.99. Infinite or NaN
  // input, and anything past 2^53 cents, returns nullopt.
  const double cents = std::trunc(amount * 100.0);
  if (!std::isfinite(cents) || std::fabs(cents) > 9007199254740992.0) return std::nullopt;
  return cents * 0.01;
}

Awaitable<void> take_manual_payment(std::optional<std::string> user_id,
                                    std::optional<std::string> id_token, double amount) {
  // is_auto_charge is false because the user asked for this payment.
  Json payload = {{"user_id", user_id_value(user_id)}, {"amount", amount}, {"is_auto_charge", false}};
  Json reply;
  std::exception_ptr failure;
  try {
    reply = co_await trigger_function(std::string(to_string(FirebaseFunction::TAKE_PAYMENT)),
                                      std::move(payload), signed_in());
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancellation passes through. Every other failure is kept so it can be turned into a refusal
  // message below.
  if (is_cancelled(failure)) std::rethrow_exception(failure);

  // Only a boolean true counts as success; a truthy string or number under "success" is a refusal.
  const bool success = !failure && reply.is_object() && reply.contains("success") &&
                       reply["success"].is_boolean() && reply["success"].get<bool>();
  if (success) {
    // The card is charged: from here on nothing may read as a failure.
    std::string balance = "(unavailable)";
    std::exception_ptr balance_failure;
    try {
      balance = co_await balance_text(reply.value("payload", Json::object()), user_id, id_token);
    } catch (...) {
      balance_failure = std::current_exception();
    }
    // Cancellation during the balance read still propagates, even though the card has already been
    // charged.
    if (is_cancelled(balance_failure)) std::rethrow_exception(balance_failure);
    if (balance_failure)
      add_funds_log()->error("The balance after a payment could not be read: {}", describe(balance_failure));
    print_success(amount, balance);
    analytics::track_add_funds_success(user_id, amount);
    co_return;
  }

  Refusal refusal{NOT_PROCESSED, "unknown"};
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      // Only a failure carrying an HttpStatusError has a body to read. Other errors keep the
      // generic message and reason "unknown".
      if (const auto* status = find_cause<http::HttpStatusError>(e))
        refusal = refusal_of_error_reply(status->body());
      add_funds_log()->error("The payment request failed: {}", e.what());
    } catch (...) {
      add_funds_log()->error("The payment request failed: {}", describe(failure));
    }
  } else if (reply.is_object() && reply.value("payload", Json::object()).is_object()) {
    refusal.message = "\nError: The payment could not be processed. Please try again later.";
  }
  utils::cout(refusal.message, "red");
  analytics::track_add_funds_failure(user_id, amount, refusal.reason);
}

Awaitable<void> on_add_funds_command(std::optional<std::string> amount_str) {
  SessionRecord& state = get_state();
  AuthState& auth = state.auth;
  // A missing amount, or one made only of blanks, prints usage and leaves the input enabled.
  if (!amount_str || py::strip(*amount_str).empty()) {
    utils::cout("\nPlease provide an amount.", "yellow");
    utils::cout("Usage: /add-funds <amount>", "white");
    co_return;
  }
  const std::optional<double> amount = money::parse_amount(*amount_str);
  if (!amount) {
    utils::cout(INVALID_AMOUNT, "red");
    co_return;
  }
  // The minimum is checked on the parsed amount, before cutting to cents.
  if (*amount < env::MIN_CHARGE) {
    utils::cout(fmt::format("\nMinimum payment allowed is ${:.2f}.", env::MIN_CHARGE), "yellow");
    analytics::track_add_funds_failure(auth.user_id, *amount, "Amount too low");
    co_return;
  }
  const std::optional<double> cut = sanitised_amount(*amount);
  if (!cut) {
    utils::cout(INVALID_AMOUNT, "red");
    co_return;
  }

  // GivePromptBack is declared after the input is disabled. Every exit from here on, including a
  // rethrown Cancelled, gives the prompt back through its destructor.
  if (state.tui) state.tui->disable_input("Adding funds");
  GivePromptBack prompt;
  std::exception_ptr failure;
  try {
    // With saved payment details the card is charged directly; otherwise the checkout page
    // decides.
    bool charge = co_await balance::payment_details_provided(auth.user_id, auth.firebase_id_token);
    if (!charge)
      charge = co_await hosted_checkout(auth, *cut) == CheckoutOutcome::CHARGE_SAVED_CARD;
    if (charge) co_await take_manual_payment(auth.user_id, auth.firebase_id_token, *cut);
  } catch (...) {
    failure = std::current_exception();
  }
  if (is_cancelled(failure)) std::rethrow_exception(failure);
  if (failure) {
    // Nothing was charged on these paths (take_manual_payment raises nothing but Cancelled).
    add_funds_log()->error("Adding funds failed before any charge: {}", describe(failure));
    utils::cout(std::string("\nError: ") + CHECKOUT_FAILED, "red");
  }
}

}  // namespace zemble::command_handlers
