#include "zemble/command_handlers/on_dev_rate_command.hpp"

#include <fmt/format.h>

#include <cmath>

#include "zemble/analytics.hpp"
#include "zemble/config/config_store.hpp"
#include "zemble/money.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::command_handlers {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* USAGE = "Usage: /dev-rate [rate]";

// "$75" for a whole rate, "$62.50" otherwise; no digit grouping.
std::string display_rate(double rate) {
  if (std::isfinite(rate) && rate == std::trunc(rate)) return fmt::format("${:.0f}", rate);
  return money::format_money_plain(rate);
}

void show_rate() {
  tui::StyledText text;
  text.append("\nDeveloper rate: ", "default");
  text.append(display_rate(utils::get_dev_rate()) + "/h", "green");
  utils::cout(text);
  utils::cout(USAGE, "white");
}

}  // namespace

void on_dev_rate_command(const std::optional<std::vector<std::string>>& params) {
  if (!params || params->empty()) return show_rate();
  if (params->size() > 1) {
    utils::cout(fmt::format("\n{}", USAGE), "red");
    return;
  }
  // Infinity and NaN are refused like any other non-number: either would price every goal
  // nonsensically.
  const std::optional<double> rate = money::parse_amount(py::strip(params->front()));
  if (!rate) {
    utils::cout("\nError: Invalid developer rate. Please provide a positive numeric value", "red");
    return;
  }
  if (*rate <= 0) {
    utils::cout("\nError: Developer rate must be positive.", "red");
    return;
  }
  Json& cfg = config::load_project_config();
  if (!cfg.is_object()) cfg = Json::object();
  cfg["dev_rate"] = *rate;
  if (!config::save_project_config(cfg)) {
    utils::cout("\nError: Failed to save developer rate.", "red");
    return;
  }
  utils::cout("\nDeveloper rate set to " + money::format_money_plain(*rate) + "/h.", "green");
  try {
    analytics::track_dev_rate_update(get_state().auth.user_id, py::round_half_even(*rate, 2));
  } catch (...) {
    // The rate is saved and confirmed; a failed event changes nothing for the user.
  }
}

}  // namespace zemble::command_handlers
