#pragma once
// Logging: one named logger per module, writing to the application log file (never to the terminal
// while the full-screen interface owns it). Tool calls may also go to a separate tool-call log.
#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <string>

namespace zemble::logger {

// The logger of module `name` (created on first use; shares the application log's sinks).
// Before setup_logging, loggers write nowhere. Thread-safe.
std::shared_ptr<spdlog::logger> get_logger(const std::string& name);

// Opens the application log at `path` (parent folders created) at `level` ("debug", "info", ...).
void setup_logging(const std::filesystem::path& path, const std::string& level);

// Turns the tool-call log at `path` on or off.
void set_tool_call_logging(bool on, const std::filesystem::path& path = {});
bool tool_call_logging_enabled();
// Writes one line to the tool-call log when it is on.
void log_tool_call(const std::string& line);

}  // namespace zemble::logger
