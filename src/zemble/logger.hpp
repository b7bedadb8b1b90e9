#pragma once
// Logging: one named logger per module, writing to the application log file (never to the terminal
// while the full-screen interface owns it). Tool calls may also go to a separate tool-call log.
// Nothing here writes to stdout or stderr, also when a log file cannot be opened.
#include <spdlog/logger.h>

#include <filesystem>
#include <memory>
#include <string>

namespace zemble::logger {

// The logger of module `name` (created on first use; shares the application log's sinks).
// Before setup_logging, loggers write nowhere. Thread-safe.
std::shared_ptr<spdlog::logger> get_logger(const std::string& name);
// The application's main logger, for modules without one of their own.
std::shared_ptr<spdlog::logger> root_log();

// Opens the application log at `path` (parent folders created) at `level` ("debug", "info", ...).
// Calling it again replaces the file. A file that cannot be opened leaves the log off.
void setup_logging(const std::filesystem::path& path, const std::string& level);
// The same at env::app_log_file().
void setup_logging(const std::string& level);
// The application log's file, empty while none is open.
std::filesystem::path app_log_path();

// Turns the tool-call log at `path` (default env::tool_call_log_file()) on or off.
void set_tool_call_logging(bool on, const std::filesystem::path& path = {});
void setup_tool_call_logging();  // on, at the default path
void stop_tool_call_logging();   // off
bool tool_call_logging_enabled();
// Writes one line to the tool-call log when it is on.
void log_tool_call(const std::string& line);
// Writes out every log's buffered lines (the program leaves without running destructors).
void flush_all();

}  // namespace zemble::logger
