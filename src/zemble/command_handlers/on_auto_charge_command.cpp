/*
 * Shows or changes the automatic top-up settings held in the "balance" block of the session's user
 * settings. The stored charge amount and trigger balance are read leniently, falling back to env
 * defaults. Then either the status is printed, or "on"/"off" is applied with an optional pair of
 * new amounts. A change writes all three keys, saves the user settings through
 * config::save_user_settings and echoes the new values in green. Any refused word returns before
 * the block is touched.
 */
#include "zemble/command_handlers/on_auto_charge_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "zemble/config/config_store.hpp"
#include "zemble/env.hpp"
#include "zemble/money.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::command_handlers {
namespace {

constexpr const char* USAGE = "Usage: /auto-charge <on|off|status> [charge_amount trigger_balance]";

// A stored amount as a number; `fallback` when the key is absent or holds no finite number (a
// hand-edited file must not lock the user out of the command that repairs it).
double stored_amount(const Json& block, const char* key, double fallback) {
  // A string such as "25" goes through money::parse_amount. true, null or infinity yield
  // `fallback`.
  if (!block.contains(key)) return fallback;
  const Json& v = block[key];
  if (v.is_number() && !v.is_boolean()) {
    const double d = v.get<double>();
    return std::isfinite(d) ? d : fallback;
  }
  if (v.is_string()) return money::parse_amount(v.get<std::string>()).value_or(fallback);
  return fallback;
}

// py::truthy is used, so a stored 1 or a non-empty string also shows as "True".
const char* truth_text(const Json& enabled) { return py::truthy(enabled) ? "True" : "False"; }

void _print_auto_charge_status(const Json& enabled, double charge_amount, double trigger_balance,
                               const std::string& usage_message) {
  utils::cout("\nAuto-charge status:", "bold");
  utils::cout(std::string("  Enabled        : ") + truth_text(enabled));
  utils::cout("  Charge Amount  : " + money::format_money_plain(charge_amount));
  utils::cout("  Trigger Balance: " + money::format_money_plain(trigger_balance));
  utils::cout("\n" + usage_message);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

void on_auto_charge_command(std::optional<std::vector<std::string>> params) {
  Json& user_settings = get_state().user_settings;
  // The settings must be a non-empty object whose "balance" is an object. Otherwise nothing is
  // read or written.
  if (!user_settings.is_object() || user_settings.empty() || !user_settings.contains("balance") ||
      !user_settings["balance"].is_object()) {
    utils::cout("\nError: Application configuration not loaded correctly.", "red");
    return;
  }
  Json& block = user_settings["balance"];
  double charge_amount =
      stored_amount(block, "charge_amount", static_cast<double>(env::DEFAULT_CHARGE_AMOUNT));
  double trigger_balance =
      stored_amount(block, "trigger_balance", static_cast<double>(env::DEFAULT_TRIGGER_BALANCE));
  // The raw stored value is kept for the status line; a missing key counts as false.
  const Json enabled = block.contains("auto_charge") ? block["auto_charge"] : Json(false);

  std::vector<std::string> words = params.value_or(std::vector<std::string>{});
  // No words means "status". The first word is lowered byte by byte with ASCII tolower, so "ON"
  // becomes "on", and it is then removed from the list.
  const std::string sub = words.empty() ? "status" : lower(words.front());
  if (!words.empty()) words.erase(words.begin());

  if (sub == "status") {
    _print_auto_charge_status(enabled, charge_amount, trigger_balance, USAGE);
    return;
  }
  if (sub != "on" && sub != "off") {
    utils::cout("\nError: unknown sub-command '" + sub + "'.", "red");
    utils::cout(USAGE, "white");
    return;
  }
  const bool new_enabled = sub == "on";
  // Exactly two remaining words set both amounts: "on 20 5" gives charge 20 and trigger 5. One or
  // three words are refused. No words keeps the stored amounts, or the defaults.
  if (words.size() == 2) {
    const std::optional<double> charge = money::parse_amount(words[0]);
    if (!charge) {
      utils::cout("\nError: Invalid charge amount '" + words[0] + "'. Must be a number. " + USAGE, "red");
      return;
    }
    if (*charge < env::MIN_CHARGE) {
      utils::cout(fmt::format("\nError: Charge amount must be at least ${:.2f}.", env::MIN_CHARGE), "red");
      return;
    }
    const std::optional<double> trigger = money::parse_amount(words[1]);
    if (!trigger) {
      utils::cout("\nError: Invalid trigger balance '" + words[1] + "'. Must be a number. " + USAGE, "red");
      return;
    }
    // The trigger minimum is a fixed $1.00, unlike the charge minimum from env.
    if (*trigger < 1.00) {
      utils::cout("\nError: Trigger balance must be at least $1.00.", "red");
      return;
    }
    charge_amount = *charge;
    trigger_balance = *trigger;
  } else if (!words.empty()) {
    utils::cout(
        "\nError: Charge amount and trigger balance must be provided together or not at all. " +
            std::string(USAGE),
        "red");
    return;
  }

  // All three keys are written even for a plain on/off, so the default amounts become stored
  // values.
  block["auto_charge"] = new_enabled;
  block["charge_amount"] = charge_amount;
  block["trigger_balance"] = trigger_balance;
  // The save's result is not checked; the success lines print either way.
  config::save_user_settings(user_settings);
  utils::cout("\nAuto-charge settings updated successfully:", "green");
  utils::cout(std::string("  Enabled        : ") + (new_enabled ? "True" : "False"));
  utils::cout("  Charge Amount  : " + money::format_money_plain(charge_amount));
  utils::cout("  Trigger Balance: " + money::format_money_plain(trigger_balance));
}

}  // namespace zemble::command_handlers
