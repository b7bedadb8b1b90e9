#pragma once
// The log_dev_time tool: the model's developer-time estimate, which may switch on the goal's
// thinking boost.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zemble::ai::tools {

inline constexpr const char* USAGE_ERROR =
    "ERROR: dev_time must be a number (e.g., 3 or 3.5). Call as: log_dev_time(dev_time=<hours>)";

// `dev_time` as the model gave it (null when absent). Returns "Received updated developer time
// estimate", or USAGE_ERROR when it is not a number. An estimate above
// DEV_TIME_THINKING_TRANSITION at the default thinking level sets the "thinking_boost" to
// true. Runs on a worker thread; never throws.
std::string log_dev_time(const nlohmann::ordered_json& dev_time = nullptr);

// The estimate as a double: numbers as they are, booleans as 1/0, texts read like Python's
// float() (blanks around, sign, nan/inf/infinity, digits of any script, single underscores
// between digits). Nothing for anything else.
std::optional<double> _parse_dev_time(const nlohmann::ordered_json& value);

// True when `estimate` is above the threshold and the goal's thinking level is the default.
bool _should_enable_boost(double estimate);

}  // namespace zemble::ai::tools
