/*
 * Handles /logging. With no words or "status", it prints whether the `logging` flag in the
 * session's user settings is set. With "on" or "off", it writes that flag, tries to save the
 * settings and starts or stops tool-call logging. The first word is stripped and lowercased before
 * it is compared, so "ON" and " off " are accepted too.
 */
#include "zemble/command_handlers/on_logging_command.hpp"

#include <fmt/format.h>

#include "zemble/command_handlers/settings_words.hpp"
#include "zemble/completions.hpp"
#include "zemble/config/config_store.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::command_handlers {
namespace {

constexpr const char* USAGE = "Usage: /logging [on|off|status]";

void _print_status() {
  const auto& settings = get_state().user_settings;
  // A missing key, settings that are not an object, or a falsy value such as false, 0 or null all
  // read as disabled.
  const bool on =
      settings.is_object() && settings.contains("logging") && py::truthy(settings["logging"]);
  utils::cout(fmt::format("\nTool call logging is currently {}.", on ? "enabled" : "disabled"),
              "bold");
  utils::cout(fmt::format("\n{}", USAGE), "default");
}

void _switch(bool on) {
  auto& settings = get_state().user_settings;
  // Settings that are not an object, such as null, are replaced by an empty object so that the key
  // can be set.
  if (!settings.is_object()) settings = nlohmann::ordered_json::object();
  settings["logging"] = on;
  // The logger is still switched when saving fails; only the choice for later runs is lost.
  if (!config::save_user_settings(settings))
    utils::cout("\nFailed to save user settings; the choice holds until zemble ends.", "yellow");
  if (on) {
    logger::setup_tool_call_logging();
  } else {
    logger::stop_tool_call_logging();
  }
  utils::cout(on ? "\nTool call logging enabled." : "\nTool call logging disabled.", "green");
}

}  // namespace

void on_logging_command(const std::optional<std::vector<std::string>>& logging_args) {
  const std::vector<std::string> words = prepare_words(logging_args);
  if (words.empty()) return _print_status();
  const std::string sub = lower_utf8(words.front());
  if (sub == "status") return _print_status();
  if (sub == "on" || sub == "off") return _switch(sub == "on");
  utils::cout(fmt::format("\nError: Unknown subcommand '{}'. {}", sub, USAGE), "red");
}

}  // namespace zemble::command_handlers
