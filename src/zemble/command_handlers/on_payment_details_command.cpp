/*
 * Handles /payment-details. With input disabled, it refreshes the token, calls GET_PAYMENT_DETAILS
 * with the user id, checks the reply and its URL, opens the checkout page and prints the link and
 * two notes. open_payment_page turns a refusal into a reason string and throws on a malformed
 * reply. The command folds both cases into one red line and a failure event for analytics; success
 * sends a success event.
 */
#include "zemble/command_handlers/on_payment_details_command.hpp"

#include "zemble/analytics.hpp"
#include "zemble/command_handlers/billing_common.hpp"
#include "zemble/enums.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/firebase.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::command_handlers {
namespace {

constexpr const char* PROBLEM = "\nProblem opening Stripe page, try again later.";

// The reason sent to analytics for a refused reply: its payload as it is (texts unquoted).
std::string reason_text(const Json& payload) {
  // A string payload is used as is; others are dumped. For example, "card declined" gives card
  // declined, and {"code":3} gives {"code":3}.
  return payload.is_string() ? payload.get<std::string>() : payload.dump();
}

// One request for the page; prints the outcome. Returns the failure reason, or nullopt on success.
Awaitable<std::optional<std::string>> open_payment_page(SessionRecord& state) {
  co_await ensure_valid_token();
  Json payload = {{"user_id", user_id_value(state.auth.user_id)}};
  TriggerOptions options;
  options.use_auth_token = true;
  const Json reply = co_await trigger_function(
      std::string(to_string(FirebaseFunction::GET_PAYMENT_DETAILS)), std::move(payload), options);
  if (!reply.is_object()) throw ZembleInvalidResponseError("The reply is not a record.");
  // A missing, null or false "success" is a refusal: the reply's payload becomes the reason, or
  // the fixed text when there is none.
  if (!py::truthy(reply.value("success", Json())))
    co_return reply.contains("payload") ? reason_text(reply["payload"])
                                        : "Failed to retrieve payment details.";
  const Json inner = reply.value("payload", Json::object());
  if (!inner.is_object()) throw ZembleInvalidResponseError("The reply's payload is not a record.");
  const Json url = inner.value("session_url", Json());
  if (!py::truthy(url)) co_return "No session URL";
  // The page is opened only for a string that is_safe_checkout_url accepts; otherwise nothing is
  // opened and the reason is reported.
  if (!url.is_string() || !is_safe_checkout_url(url.get<std::string>())) co_return "Unsafe session URL";

  const std::string address = url.get<std::string>();
  open_checkout_page(address);
  utils::cout(checkout_link_text(
      "\nIf the Stripe page didn't automatically open, please click (or Ctrl+click) the link "
      "below:\n\n",
      address));
  // The amounts are part of the fixed text, not the user's settings.
  utils::cout(
      "\nNote: By default, the app automatically takes a payment of $10 when your balance drops "
      "below $2. To adjust or disable this feature, please use the /auto-charge command.");
  utils::cout("\nYou can also use /add-funds to add funds to your account. ");
  co_return std::nullopt;
}

}  // namespace

Awaitable<void> on_payment_details_command() {
  SessionRecord& state = get_state();
  if (state.tui) state.tui->disable_input("Opening Stripe page");
  GivePromptBack prompt;

  std::optional<std::string> reason;
  std::exception_ptr failure;
  try {
    reason = co_await open_payment_page(state);
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancellation passes on without printing or tracking; GivePromptBack still gives the prompt
  // back.
  if (is_cancelled(failure)) std::rethrow_exception(failure);
  if (failure) {
    // A thrown error, such as an invalid reply, becomes the reason too, so it prints the same red
    // line as a refusal.
    reason = describe(failure);
    logger::get_logger("on_payment_details_command")
        ->error("Opening the payment page failed: {}", *reason);
  }
  if (reason) {
    utils::cout(PROBLEM, "red");
    analytics::track_payment_details_failure(state.auth.user_id, *reason);
  } else {
    analytics::track_payment_details_success(state.auth.user_id);
  }
}

}  // namespace zemble::command_handlers
