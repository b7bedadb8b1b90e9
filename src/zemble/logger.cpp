#include "zemble/logger.hpp"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

#include "zemble/env.hpp"

// All module loggers share one distributing sink; setup_logging swaps the file sink inside it, so
// loggers created before the log is opened start writing once it is.
namespace zemble::logger {
namespace {

constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e %l [%n] %v";

struct Registry {
  std::mutex mu;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> app_sink =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  spdlog::level::level_enum level = spdlog::level::info;
  std::filesystem::path app_path;
  std::shared_ptr<spdlog::logger> tool_logger;  // null while the tool-call log is off

  Registry() {
    // spdlog reports its own failures on stderr by default; the terminal belongs to the UI.
    spdlog::set_error_handler([](const std::string&) {});
    auto def = std::make_shared<spdlog::logger>("zemble", app_sink);
    def->set_level(level);
    spdlog::set_default_logger(def);
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

std::shared_ptr<spdlog::sinks::basic_file_sink_mt> open_file_sink(
    const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path.string());
  sink->set_pattern(kPattern);
  return sink;
}

// Replace spdlog's console default logger before anything can log through it.
[[maybe_unused]] const bool kRegistryReady = (registry(), true);

}  // namespace

std::shared_ptr<spdlog::logger> root_log() { return get_logger("root"); }

std::shared_ptr<spdlog::logger> get_logger(const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (auto existing = spdlog::get(name)) return existing;
  auto lg = std::make_shared<spdlog::logger>(name, r.app_sink);
  lg->set_level(r.level);
  lg->flush_on(spdlog::level::warn);
  spdlog::register_logger(lg);
  return lg;
}

void setup_logging(const std::filesystem::path& path, const std::string& level) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.level = spdlog::level::from_str(level);
  if (r.level == spdlog::level::off && level != "off") r.level = spdlog::level::info;
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& lg) { lg->set_level(r.level); });
  if (r.tool_logger) r.tool_logger->set_level(spdlog::level::trace);
  try {
    r.app_sink->set_sinks({open_file_sink(path)});
    r.app_path = path;
    // Lines below warning level reach the file within a few seconds even if the run dies.
    static const bool flusher = (spdlog::flush_every(std::chrono::seconds(3)), true);
    (void)flusher;
  } catch (const std::exception&) {
    // Logging is best effort: without a file the program runs with the log off.
    r.app_sink->set_sinks({});
    r.app_path.clear();
  }
}

void setup_logging(const std::string& level) {
  std::filesystem::path path;
  try {
    path = env::app_log_file();
  } catch (const std::exception&) {
    // No home folder known: the run goes on with the log off, never with a shared fallback.
  }
  setup_logging(path, level);
}

std::filesystem::path app_log_path() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.app_path;
}

void set_tool_call_logging(bool on, const std::filesystem::path& path) {
  Registry& r = registry();
  std::shared_ptr<spdlog::logger> fresh;
  if (on) {
    try {
      const std::filesystem::path p =
          path.empty() ? std::filesystem::path(env::tool_call_log_file()) : path;
      fresh = std::make_shared<spdlog::logger>("tool_calls", open_file_sink(p));
      fresh->set_level(spdlog::level::trace);
      fresh->flush_on(spdlog::level::trace);
    } catch (const std::exception& e) {
      get_logger("logger")->warn("Cannot open the tool-call log: {}", e.what());
      fresh.reset();
    }
  }
  std::lock_guard lock(r.mu);
  r.tool_logger = std::move(fresh);
}

void setup_tool_call_logging() { set_tool_call_logging(true); }
void stop_tool_call_logging() { set_tool_call_logging(false); }

bool tool_call_logging_enabled() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.tool_logger != nullptr;
}

void log_tool_call(const std::string& line) {
  std::shared_ptr<spdlog::logger> lg;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    lg = r.tool_logger;
  }
  if (lg) lg->info("{}", line);
}

void flush_all() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& lg) { lg->flush(); });
  if (r.tool_logger) r.tool_logger->flush();
}

}  // namespace zemble::logger
