/*
 * Builds the two default records once, during static initialisation, from builders in an anonymous
 * namespace; ordered_json keeps each key in the order its builder inserts it.
 */
#include "zemble/config/config_defaults.hpp"

#include "zemble/env.hpp"

namespace zemble::config {
namespace {

Json make_project_config() {
  Json c = Json::object();
  c["linting"] = {{"enabled", false}, {"check", ""}, {"fix", ""}};
  c["testing"] = {{"enabled", false}, {"command", ""}};
  c["building"] = {{"enabled", false}, {"command", ""}};
  c["auto_commit"] = false;
  // dev_rate defaults to JSON null, not to a number.
  c["dev_rate"] = nullptr;
  // load_ignore_files reads these in list order, so patterns from the project ignore file come
  // before those from .gitignore.
  c["ignore_files"] = Json::array({env::PROJECT_IGNORE_FILE, ".gitignore"});
  return c;
}

Json make_user_settings() {
  Json s = Json::object();
  s["login"] = {{"auto", true}};
  s["balance"] = {{"auto_charge", true},
                  {"charge_amount", env::DEFAULT_CHARGE_AMOUNT},
                  {"trigger_balance", env::DEFAULT_TRIGGER_BALANCE},
                  {"charge_cooldown", env::AUTO_CHARGE_COOLDOWN_SECONDS}};
  return s;
}

}  // namespace

const Json DEFAULT_PROJECT_CONFIG = make_project_config();
const Json DEFAULT_USER_SETTINGS = make_user_settings();

}  // namespace zemble::config
