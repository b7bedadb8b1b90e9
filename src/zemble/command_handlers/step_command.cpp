/*
 * Loads the project configuration, makes sure the block named by `step.key` holds `enabled` and
 * `command` entries, then acts on the lower-cased first word of the arguments. No words or
 * "status" prints the block, "on" and "off" set `enabled`, "set" stores the remaining words joined
 * by single spaces and enables the step, and "clear" empties the command and disables it. Every
 * change goes through `save_project_config`, and the green confirmation prints only when that call
 * reports success.
 */
#include "zemble/command_handlers/step_command.hpp"

#include <fmt/format.h>

#include "zemble/command_handlers/settings_words.hpp"
#include "zemble/completions.hpp"
#include "zemble/config/config_store.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::command_handlers {
namespace {

using Json = nlohmann::ordered_json;

// Makes cfg[key] a record holding `enabled` and `command`; present values are kept as they are.
Json& ensure_step_block(Json& cfg, const std::string& key) {
  // `operator[]` on a JSON object inserts a null value for a missing key, so a configuration
  // without this block gains one here. A block that is not an object (a string, number or null) is
  // replaced whole.
  Json& block = cfg[key];
  if (!block.is_object()) block = Json{{"enabled", false}, {"command", ""}};
  if (!block.contains("enabled")) block["enabled"] = false;
  if (!block.contains("command")) block["command"] = "";
  return block;
}

}  // namespace

void run_step_command(const StepCommand& step,
                      const std::optional<std::vector<std::string>>& args) {
  const std::string title = step.title;
  const std::string lower_title = lower_utf8(title);
  const std::string usage =
      "Usage: /" + std::string(step.key) + " <on|off|set|clear|status> [\"" + step.example + "\"]";
  Json& cfg = config::load_project_config();
  Json& block = ensure_step_block(cfg, step.key);

  auto print_status = [&] {
    const std::string command = shown_command(block["command"]);
    utils::cout("\n" + title + " status:", "bold");
    utils::cout(fmt::format("  enabled: {}", py::truthy(block["enabled"]) ? "True" : "False"));
    utils::cout(fmt::format("  command: {}", command.empty() ? "(none)" : command));
    utils::cout("\n" + usage, "default");
  };

  const std::vector<std::string> words = prepare_words(args);
  if (words.empty()) return print_status();
  // The subcommand is matched lower-cased, so "ON" acts as "on". The unknown-subcommand error
  // echoes this lower-cased form, not the typed one.
  const std::string sub = lower_utf8(words.front());
  if (sub == "status") return print_status();
  if (sub == "on" || sub == "off") {
    block["enabled"] = sub == "on";
    if (config::save_project_config(cfg))
      utils::cout("\n" + title + (sub == "on" ? " enabled." : " disabled."), "green");
    return;
  }
  if (sub == "set") {
    if (words.size() == 1) {
      utils::cout("\nError: /" + std::string(step.key) + " set requires a command. Usage: /" +
                      step.key + " set [\"" + step.example + "\"]",
                  "red");
      return;
    }
    std::string joined;
    // Example: words {"set", "make", "-j4"} give "make -j4". An empty word kept by `prepare_words`
    // still adds a separator: {"set", "", "x"} gives " x", which the strip below trims to "x".
    for (std::size_t i = 1; i < words.size(); ++i) joined += (i > 1 ? " " : "") + words[i];
    const std::string command = py::strip(joined);
    // Only reached when every word after "set" is empty, e.g. `/building set ""`.
    if (command.empty()) {
      utils::cout("\nError: The " + lower_title + " command cannot be empty.", "red");
      return;
    }
    block["command"] = command;
    block["enabled"] = true;
    if (config::save_project_config(cfg))
      utils::cout("\nSaved " + lower_title + " command: " + command, "green");
    return;
  }
  if (sub == "clear") {
    block["enabled"] = false;
    block["command"] = "";
    if (config::save_project_config(cfg))
      utils::cout("\nCleared " + lower_title + " command and disabled " + lower_title + ".",
                  "green");
    return;
  }
  utils::cout("\nError: Unknown subcommand '" + sub + "'. " + usage, "red");
}

}  // namespace zemble::command_handlers
