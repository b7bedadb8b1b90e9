#pragma once
// Default records of the project configuration file and the user settings file. Never changed;
// a caller that needs a record it may change takes a copy (Json copies are deep).
#include <nlohmann/json.hpp>

namespace zemble::config {

using Json = nlohmann::ordered_json;

// linting {enabled, check, fix}, testing {enabled, command}, building {enabled, command},
// auto_commit, dev_rate, ignore_files.
extern const Json DEFAULT_PROJECT_CONFIG;
// login {auto}, balance {auto_charge, charge_amount, trigger_balance, charge_cooldown}.
extern const Json DEFAULT_USER_SETTINGS;

}  // namespace zemble::config
