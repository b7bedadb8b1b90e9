/*
 * Reads the program's environment settings with fallbacks, finds the home directory, and builds
 * log file paths under it. Also defines the two directive tables. CLI_DIRECTIVES says which
 * directives take a value and which may repeat, and GOAL_DIRECTIVE_REGEX holds, in a fixed order,
 * the pattern that finds each directive in a goal text.
 */
#include "zemble/env.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace zemble::env {

std::string setting(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset: ZEMBLE_LOG_LEVEL set to "" still gives "info".
  return (v && *v) ? std::string(v) : fallback;
}

std::filesystem::path home_directory() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  // When HOME is unset or empty, the password database entry of the real user id supplies the
  // folder. An empty pw_dir is rejected just like a missing one.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  throw std::runtime_error(
      "Cannot find the home directory: HOME is unset and the account has none");
}

namespace {
// `name` when set, else `file` in the logs folder of the home directory.
std::string log_file(const char* name, const char* file) {
  const char* v = std::getenv(name);
  if (v && *v) return v;
  // The path is only built, never created. With the variable unset, this calls home_directory and
  // can throw from there.
  return (home_directory() / ZEMBLE_DIR / "logs" / file).string();
}

// Two flags per directive. repeatable defaults to false, so only the entries that pass true may
// appear more than once.
nlohmann::ordered_json directive(bool accept_value, bool repeatable = false) {
  return {{"accept_value", accept_value}, {"repeatable", repeatable}};
}
}  // namespace

std::string logging_level() { return setting("ZEMBLE_LOG_LEVEL", "info"); }
std::string app_log_file() { return log_file("ZEMBLE_LOG_FILE", "zemble.log"); }
std::string tool_call_log_file() { return log_file("ZEMBLE_TOOL_CALL_LOG_FILE", "tool_calls.log"); }

// Only thinking, llm-family, focus and ignore take a value, and of these only focus and ignore
// repeat.
const nlohmann::ordered_json CLI_DIRECTIVES = {
    {"full-auto", directive(false)},  {"no-clarify", directive(false)},
    {"clarify", directive(false)},    {"no-build", directive(false)},
    {"build", directive(false)},      {"no-test", directive(false)},
    {"test", directive(false)},       {"no-commit", directive(false)},
    {"commit", directive(false)},     {"yolo", directive(false)},
    {"thinking", directive(true)},    {"llm-family", directive(true)},
    {"focus", directive(true, true)}, {"ignore", directive(true, true)},
};


// --- goal planning stages ---
const nlohmann::ordered_json GOAL_DIRECTIVE_REGEX = {
    {"full-auto", R"(#full-auto\b)"},          {"no-commit", R"(#no-commit\b)"},
    {"commit", R"(#commit\b)"},                {"no-clarify", R"(#no-clarify\b)"},
    {"clarify", R"(#clarify\b)"},              {"yolo", R"(#yolo\b)"},
    {"no-test", R"(#no-test\b)"},              {"test", R"(#test\b)"},
    {"no-build", R"(#no-build\b)"},            {"build", R"(#build\b)"},
    {"focus", R"(#focus\([^)]*\))"},           {"ignore", R"(#ignore\([^)]*\))"},
    {"thinking", R"(#thinking\([^)]*\))"},     {"llm-family", R"(#llm-family\([^)]*\))"},
};

}  // namespace zemble::env
