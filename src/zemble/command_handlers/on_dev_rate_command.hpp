#pragma once
// /dev-rate [rate]: the developer's hourly rate that prices the time a goal saved.
#include <optional>
#include <string>
#include <vector>

namespace zemble::command_handlers {

// With no word shows the rate in force; with one word sets the project configuration's
// `dev_rate` to that positive, finite number and saves it. Called in place on the loop; failures
// of the configuration store propagate, the analytics event's are ignored.
void on_dev_rate_command(const std::optional<std::vector<std::string>>& params);

}  // namespace zemble::command_handlers
