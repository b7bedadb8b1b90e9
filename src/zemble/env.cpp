#include "zemble/env.hpp"

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace zemble::env {

std::string setting(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

namespace {
std::string logs_dir() {
  const char* home = std::getenv("HOME");
  const std::filesystem::path base =
      (home && *home) ? std::filesystem::path(home) : std::filesystem::temp_directory_path();
  return (base / ZEMBLE_DIR / "logs").string();
}

nlohmann::ordered_json directive(bool accept_value, bool repeatable = false) {
  return {{"accept_value", accept_value}, {"repeatable", repeatable}};
}
}  // namespace

std::string logging_level() { return setting("ZEMBLE_LOG_LEVEL", "info"); }
std::string app_log_file() { return setting("ZEMBLE_LOG_FILE", logs_dir() + "/zemble.log"); }
std::string tool_call_log_file() {
  return setting("ZEMBLE_TOOL_CALL_LOG_FILE", logs_dir() + "/tool_calls.log");
}

const nlohmann::ordered_json CLI_DIRECTIVES = {
    {"full-auto", directive(false)},  {"no-clarify", directive(false)},
    {"clarify", directive(false)},    {"no-build", directive(false)},
    {"build", directive(false)},      {"no-test", directive(false)},
    {"test", directive(false)},       {"no-commit", directive(false)},
    {"commit", directive(false)},     {"yolo", directive(false)},
    {"thinking", directive(true)},    {"llm-family", directive(true)},
    {"focus", directive(true, true)}, {"ignore", directive(true, true)},
};

}  // namespace zemble::env
