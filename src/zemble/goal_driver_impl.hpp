#pragma once
// Shared helpers of the goal driver's source files.
#include <spdlog/spdlog.h>

#include <exception>
#include <string>

#include "zemble/exceptions.hpp"
#include "zemble/goal_driver.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::goal_driver::detail {

inline std::shared_ptr<spdlog::logger> log() { return logger::get_logger("goal_driver"); }

inline Json& issue() { return get_workflow_state().issue; }

// The issue's value under `key` tested for truth; absent counts as false.
inline bool flag(const char* key) {
  const Json& i = issue();
  auto it = i.find(key);
  return it != i.end() && py::truthy(*it);
}

// The issue's list under `key`; absent or null gives an empty list.
inline Json list_or_empty(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return Json::array();
  return *it;
}

inline void banner(const std::string& text) {
  if (goal_ui().disable_input) goal_ui().disable_input(text);
}

// `what()` of a caught exception, with its trace kind for the log.
inline std::string error_text(std::exception_ptr e) { return describe(e); }

// Logs `message` with the error at error level (the "exception" of the log).
inline void log_exception(const std::string& message, std::exception_ptr e) {
  log()->error("{}: {}", message, describe(e));
}

// The stage `s`, or a failure naming it when it is not available.
template <class F>
const F& stage(const F& s, const char* name) {
  if (!s) throw ZembleError(std::string(name) + " is not available");
  return s;
}

}  // namespace zemble::goal_driver::detail

