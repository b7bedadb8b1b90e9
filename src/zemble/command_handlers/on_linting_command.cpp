/*
 * Shows and changes the project configuration's linting block: an enabled flag, a check command
 * and a fix command. on_linting_command loads the config, makes sure the block is an object with
 * all three keys, then dispatches on the lower-cased first word. Each changing subcommand edits
 * the block in place and saves the whole config, printing its confirmation only when the save
 * succeeds.
 */
#include "zemble/command_handlers/on_linting_command.hpp"

#include <fmt/format.h>

#include "zemble/command_handlers/settings_words.hpp"
#include "zemble/completions.hpp"
#include "zemble/config/config_store.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::command_handlers {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* USAGE =
    "Usage: /linting <on|off|set|clear|status> [\"check command\"] [\"fix command\"]";
constexpr const char* SET_USAGE = "Usage: /linting set [\"check command\"] [\"fix command\"]";

// Replaces a non-object block with an empty one and adds only missing keys (enabled false, check
// and fix empty); existing values are kept whatever their type. These additions are saved only
// when a subcommand saves.
Json& _ensure_linting_block(Json& cfg) {
  Json& block = cfg["linting"];
  if (!block.is_object()) block = Json::object();
  for (const char* key : {"enabled", "check", "fix"}) {
    if (!block.contains(key)) block[key] = std::string(key) == "enabled" ? Json(false) : Json("");
  }
  return block;
}

std::string shown(const Json& value) {
  const std::string text = shown_command(value);
  return text.empty() ? "(none)" : text;
}

void _print_status(Json& block) {
  utils::cout("\nLinting status:", "bold");
  utils::cout(fmt::format("  enabled: {}", py::truthy(block["enabled"]) ? "True" : "False"));
  utils::cout("  check  : " + shown(block["check"]));
  utils::cout("  fix    : " + shown(block["fix"]));
  utils::cout(fmt::format("\n{}", USAGE), "default");
}

// words[0] is "set". ["set", "make lint"] saves check "make lint" with fix "", so a fix set
// earlier is cleared; a third word sets fix too.
void _set(Json& cfg, Json& block, const std::vector<std::string>& words) {
  if (words.size() == 1) {
    utils::cout(fmt::format("\nError: /linting set requires a check command. {}", SET_USAGE),
                "red");
    return;
  }
  if (words.size() > 3) {
    utils::cout(fmt::format("\nError: Too many parameters. {}", SET_USAGE), "red");
    return;
  }
  const std::string check = words[1];  // prepared words are stripped already
  if (check.empty()) {
    utils::cout("\nError: The check command cannot be empty.", "red");
    return;
  }
  const std::string fix = words.size() == 3 ? words[2] : "";
  block["check"] = check;
  block["fix"] = fix;
  block["enabled"] = true;
  // On a failed save nothing more is printed here, though the block in memory keeps the new
  // values.
  if (!config::save_project_config(cfg)) return;
  utils::cout("\nSaved linting commands and enabled linting.", "green");
  utils::cout("  Check: `" + check + "`");
  if (!fix.empty()) utils::cout("  Fix  : `" + fix + "`");
}

}  // namespace

void on_linting_command(const std::optional<std::vector<std::string>>& linting_args) {
  Json& cfg = config::load_project_config();
  Json& block = _ensure_linting_block(cfg);
  const std::vector<std::string> words = prepare_words(linting_args);
  if (words.empty()) return _print_status(block);
  // Only the subcommand is lower-cased; command words keep their case.
  const std::string sub = lower_utf8(words.front());
  if (sub == "status") return _print_status(block);
  if (sub == "on" || sub == "off") {
    block["enabled"] = sub == "on";
    if (config::save_project_config(cfg))
      utils::cout(sub == "on" ? "\nLinting enabled." : "\nLinting disabled.", "green");
    return;
  }
  if (sub == "set") return _set(cfg, block, words);
  if (sub == "clear") {
    block["enabled"] = false;
    block["check"] = "";
    block["fix"] = "";
    if (config::save_project_config(cfg))
      utils::cout("\nCleared linting commands and disabled linting.", "green");
    return;
  }
  // The error quotes the lower-cased word.
  utils::cout(fmt::format("\nError: Unknown subcommand '{}'. {}", sub, USAGE), "red");
}

}  // namespace zemble::command_handlers
