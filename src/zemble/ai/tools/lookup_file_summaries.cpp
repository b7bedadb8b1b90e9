/*
 * Looks up stored summaries for the paths the model names and returns them as one-line JSON. The
 * argument is logged in a Python-list form and checked to be a list of texts. It is then passed to
 * one awaited read_codebase_summaries call, and each path is looked up in the returned records.
 * Every failure except cancellation is logged and answered with the same fixed failure text.
 */
#include "zemble/ai/tools/lookup_file_summaries.hpp"

#include <stdexcept>

#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/read_codebase_summaries.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::ai::tools {

namespace {

using Json = nlohmann::ordered_json;
constexpr const char* kFailure = "Error getting file summaries.";
constexpr const char* kNoSummary = "No summary found for this file.";

// The list as printed in the log: ['a', 'b'].
std::string printed(const Json& v) {
  // Example: ["a", null] prints as ['a', None]; values that are not lists print as one-line JSON.
  if (v.is_string()) return py::repr(v.get<std::string>());
  if (v.is_null()) return "None";
  if (!v.is_array()) return py::dumps(v, -1, false);
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + printed(v[i]);
  return out + "]";
}

std::vector<std::string> texts_of(const Json& filepaths) {
  if (!filepaths.is_array()) throw std::invalid_argument("filepaths is not a list");
  std::vector<std::string> paths;
  for (const auto& p : filepaths) {
    if (!p.is_string()) throw std::invalid_argument("a file path is not a text");
    paths.push_back(p.get<std::string>());
  }
  return paths;
}

}  // namespace

Awaitable<std::string> lookup_file_summaries(Json filepaths) {
  auto log = logger::get_logger("root");
  log->info("[TOOL] lookup_file_summaries({})", printed(filepaths));
  std::vector<std::string> paths;
  try {
    paths = texts_of(filepaths);
  } catch (const std::exception& e) {
    log->error("[TOOL]: lookup_file_summaries : {} ({})", kFailure, e.what());
    co_return kFailure;
  }
  // Cancellation passes through; any other failure of the reader becomes the failure text.
  std::exception_ptr failure;
  SummaryRecords records;
  try {
    records = co_await read_codebase_summaries(paths);
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // The reader's exception is kept and handled here, after the catch blocks, so the logging and
  // the reply happen outside any handler.
  if (failure) {
    log->error("[TOOL]: lookup_file_summaries : {} ({})", kFailure, describe(failure));
    co_return kFailure;
  }
  try {
    // ordered_json keeps first-seen order, and a repeated path overwrites its own key, so each
    // duplicate appears once.
    Json result = Json::object();
    for (const auto& path : paths) {
      auto it = records.find(path);
      result[path] = it != records.end() ? it->second : Json(kNoSummary);
    }
    co_return py::dumps(result, -1, false);
  } catch (const std::exception& e) {
    log->error("[TOOL]: lookup_file_summaries : {} ({})", kFailure, e.what());
    co_return kFailure;
  }
}

}  // namespace zemble::ai::tools
