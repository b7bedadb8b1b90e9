/*
 * Handles /usage. With input disabled, it refreshes the token, fetches the balance and prints the
 * session's tokens and cost, the estimated developer time and cost, and the balance. The exported
 * helpers format token counts and hourly rates and pick the colour for the balance.
 */
#include "zemble/command_handlers/on_usage_command.hpp"

#include <fmt/format.h>

#include <cmath>

#include "zemble/balance.hpp"
#include "zemble/command_handlers/billing_common.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/firebase.hpp"
#include "zemble/logger.hpp"
#include "zemble/money.hpp"
#include "zemble/state.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::command_handlers {
namespace {

void print_report(const UsageState& usage, const std::optional<double>& balance) {
  utils::cout("\nSession Stats:", "bold");
  utils::cout("  Input tokens: " + format_token_count(usage.input_tokens), "default");
  utils::cout("  Output tokens: " + format_token_count(usage.output_tokens), "default");
  utils::cout("  Cost: " + money::format_money(usage.session_cost), "default");
  utils::cout("\nEst. Savings:", "bold");
  utils::cout("  Developer time: " + utils::format_hours_to_h_m(usage.total_dev_time), "default");
  const double rate = utils::get_dev_rate();
  tui::StyledText cost("  Developer cost: ", "white");
  // Developer cost is hours times the rate from get_dev_rate; for example, 2.5 hours at 60 shows
  // 150 with "@ $60/h".
  cost.append(money::format_money(usage.total_dev_time * rate), "bold green");
  cost.append(" @ $" + format_rate(rate) + "/h", "white");
  utils::cout(cost);
  tui::StyledText line("\nCurrent Balance: ", "default");
  if (balance)
    line.append(money::format_money(*balance), balance_colour(*balance));
  else
    line.append("(unavailable)", "red");
  utils::cout(line);
}

}  // namespace

std::string balance_colour(double balance) {
  // Both bounds are strict: a balance of exactly 5 is yellow or red, and one equal to
  // env::DEFAULT_TRIGGER_BALANCE is red.
  if (balance > 5) return "green";
  if (balance > env::DEFAULT_TRIGGER_BALANCE) return "yellow";
  return "red";
}

std::string format_token_count(long long tokens) {
  // For example, 1234567 tokens become 1234.567 thousands, shown as "1,234.57k".
  return money::format_grouped(static_cast<double>(tokens) * 0.001) + "k";
}

std::string format_rate(double rate) {
  // NaN and infinities fail isfinite and take the two-decimal form; 75.0 prints "75" and 62.5
  // prints "62.50".
  if (std::isfinite(rate) && rate == std::trunc(rate)) return fmt::format("{:.0f}", rate);
  return fmt::format("{:.2f}", rate);
}

Awaitable<void> on_usage_command() {
  SessionRecord& state = get_state();
  if (state.tui) state.tui->disable_input("Getting usage data");
  GivePromptBack prompt;
  std::exception_ptr failure;
  try {
    co_await ensure_valid_token();
    const std::optional<double> balance =
        co_await balance::get_user_balance(state.auth.user_id, state.auth.firebase_id_token);
    print_report(state.usage, balance);
    // A missing balance still prints the report, with "(unavailable)", and logs a warning with the
    // user id or "None".
    if (!balance)
      logger::get_logger("root")->warn(
          "Could not display balance for user {} in /usage command as retrieval failed.",
          state.auth.user_id.value_or("None"));
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancellation passes on; other failures are only logged, and nothing is printed.
  if (is_cancelled(failure)) std::rethrow_exception(failure);
  if (failure) logger::get_logger("root")->error("The /usage report failed: {}", describe(failure));
}

}  // namespace zemble::command_handlers
