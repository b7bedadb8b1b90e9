/*
 * Shows or sets the `auto_commit` flag of the project configuration. It works on the reference
 * returned by config::load_project_config, so a change lands in the loaded configuration before
 * being saved.
 */
#include "zemble/command_handlers/on_auto_commit_command.hpp"

#include <fmt/format.h>

#include "zemble/completions.hpp"
#include "zemble/config/config_store.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::command_handlers {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* USAGE = "Usage: /auto-commit <on|off|status>";

void _display_status(const std::string& status) {
  utils::cout("\nAuto-commit is currently " + status);
}

void _update_auto_commit(Json& cfg, const std::string& subcommand) {
  // The value is set before saving, so it stays changed in memory even when the save fails; the
  // green line is printed only after a successful save.
  cfg["auto_commit"] = subcommand == "on";
  if (config::save_project_config(cfg))
    utils::cout(
        "\nAuto-commit setting updated to " + std::string(subcommand == "on" ? "ON" : "OFF"),
        "green");
}

}  // namespace

void on_auto_commit_command(const std::optional<std::vector<std::string>>& params) {
  Json& cfg = config::load_project_config();
  // A configuration that is not an object is replaced by an empty object.
  if (!cfg.is_object()) cfg = Json::object();
  const std::string status = py::truthy(cfg.value("auto_commit", Json(false))) ? "ON" : "OFF";
  if (!params || params->empty()) {
    _display_status(status);
    utils::cout(USAGE);
    return;
  }
  // Not stripped: a word with a blank at its edge is no sub-command.
  const std::string sub = lower_utf8(params->front());
  // Only the first word counts; any further words are ignored.
  if (sub == "status") return _display_status(status);
  if (sub == "on" || sub == "off") return _update_auto_commit(cfg, sub);
  utils::cout(fmt::format("\nError: Invalid subcommand '{}'. {}", sub, USAGE), "red");
}

}  // namespace zemble::command_handlers
