// Writing the code (in one piece or subtask by subtask) and the change notes.
#include <filesystem>

#include "zemble/goal_driver_impl.hpp"

namespace zemble::goal_driver {
namespace {

using detail::banner;
using detail::issue;
using detail::stage;

// Strings come back without quotes; any other value is serialised as JSON text.
std::string as_text(const Json& v) { return v.is_string() ? v.get<std::string>() : py::dumps(v); }

// Normalises lexically and drops trailing slashes, so "src/./a.cpp", "src/a.cpp" and "src/a.cpp/"
// all give "src/a.cpp". The size check keeps "/" intact. An empty path becomes ".".
std::string merge_key(const std::string& filepath) {
  std::string key = std::filesystem::path(filepath).lexically_normal().generic_string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key.empty() ? "." : key;
}

// Each entry under the key must be a string. An absent or null key gives an empty list.
std::vector<std::string> paths_of(const Json& record, const char* key) {
  std::vector<std::string> out;
  for (const Json& p : detail::list_or_empty(record, key)) out.push_back(p.get<std::string>());
  return out;
}

// A new checkpoint of `files`, taken in a worker.
Awaitable<void> checkpoint(std::vector<std::string> files) {
  // The file list moves into the worker lambda, so it outlives this coroutine's suspension.
  auto create = stage(goal_stages().create_new_checkpoint, "create_new_checkpoint");
  auto work = run_in_worker([create, files = std::move(files)] { return create(files); });  // named: g++ 12
  co_await std::move(work);
}

// Takes a checkpoint of the proposal's files first, then asks for the code with a null task and no
// thinking level. Errors from either step go to the caller.
Awaitable<Json> one_piece() {
  co_await checkpoint(_get_goal_checkpoint_files(issue()));
  co_return co_await stage(goal_stages().generate_code, "generate_code")(Json(nullptr), std::nullopt);
}

}  // namespace

// Merges records that share a normalised path, keeping the order in which each path first appears
// and the spelling of that first record's filepath. Explanations are joined with a blank line.
// Example: ("a.cpp", "x", false) then ("./a.cpp", "y", true) give one record: "a.cpp", "x\n\ny",
// true. A record that throws is logged and skipped.
Json _collate_deltas(const Json& accumulated_deltas) {
  std::vector<std::string> order;
  std::unordered_map<std::string, Json> merged;
  for (const Json& record : accumulated_deltas) {
    try {
      const std::string key = merge_key(record.at("filepath").get<std::string>());
      auto found = merged.find(key);
      if (found == merged.end()) {
        order.push_back(key);
        // The first record for a path is stored without checking its explanation or deleted
        // fields; only later merges read them.
        merged.emplace(key, record);
        continue;
      }
      Json& into = found->second;
      into["explanation"] =
          into.at("explanation").get<std::string>() + "\n\n" + record.at("explanation").get<std::string>();
      // The later record wins: a file deleted and re-created by a later subtask exists at the end.
      into["deleted"] = record.at("deleted");
    } catch (const std::exception& e) {
      detail::log()->error("Error accumulating deltas: {}", e.what());
    }
  }
  Json out = Json::array();
  // Each key occurs once in order, so moving out of the map cannot hand out an emptied record
  // twice.
  for (const std::string& key : order) out.push_back(std::move(merged[key]));
  return out;
}

// Uses at(), so every delta must have filepath, deleted and explanation, unlike
// _format_delta_entry, which supplies defaults.
void print_explanations() {
  utils::cout("\nExplanation of code changes:", "underline");
  const Json deltas = detail::list_or_empty(issue(), "deltas");
  if (deltas.empty()) {
    utils::cout("No code changes were generated.", "yellow");
    return;
  }
  for (const Json& d : deltas) {
    if (py::truthy(d.at("deleted"))) {
      utils::cout("\n" + as_text(d.at("filepath")) + " (DELETED)", "red");
    } else {
      utils::cout("\n" + as_text(d.at("filepath")), "blue");
    }
    utils::cout(as_text(d.at("explanation")), "markdown");
  }
}

std::string _format_delta_entry(const Json& file_info) {
  const bool deleted = py::truthy(file_info.value("deleted", Json(false)));
  return "- " + as_text(file_info.value("filepath", Json(""))) + (deleted ? " (DELETED)" : "") + "\n" +
         as_text(file_info.value("explanation", Json("")));
}

std::string _format_deltas_section(const Json& deltas) {
  std::string out = "## Code changes\n\n";
  // Entries are separated by a blank line. Both null and empty give the placeholder line under the
  // heading.
  if (deltas.is_null() || deltas.empty()) return out + "No code changes were generated.";
  bool first = true;
  for (const Json& d : deltas) {
    if (!first) out += "\n\n";
    first = false;
    out += _format_delta_entry(d);
  }
  return out;
}

// Prints and counts only tasks with a truthy short_desc. run_generate_code uses the count to
// choose between one piece and subtasks.
int _list_tasks(const Json& task_sequence) {
  utils::cout("\nZemble will now work through the following subtasks:", "green");
  int count = 0;
  for (const Json& task : task_sequence) {
    const Json desc = task.value("short_desc", Json(nullptr));
    if (!py::truthy(desc)) continue;
    utils::cout("  \u2500 " + as_text(desc));
    ++count;
  }
  return count;
}

// The sequence is taken by value, so it outlives every suspension. Each task gets its own
// checkpoint of its modify and remove files before its code is generated.
Awaitable<Json> _execute_subtasks(Json task_sequence, Json* completed) {
  Json accumulated = Json::array();
  utils::cout("\n");
  std::exception_ptr failure;
  try {
    for (const Json& task : task_sequence) {
      std::vector<std::string> files = paths_of(task, "modify_files");
      for (std::string& p : paths_of(task, "remove_files")) files.push_back(std::move(p));
      co_await checkpoint(std::move(files));
      const Json deltas = co_await stage(goal_stages().generate_code, "generate_code")(task, std::nullopt);
      // A result that is not an array adds nothing. The failing task's deltas never arrive,
      // because the throw comes before this point.
      if (deltas.is_array())
        for (const Json& d : deltas) accumulated.push_back(d);
      tui::StyledText line;
      line.append(as_text(task.value("short_desc", Json(""))) + ": ", "white");
      line.append("COMPLETED", "green");
      utils::cout(line);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Hands the finished subtasks' merged deltas to the caller before rethrowing, since the caller
    // gets no return value on failure.
    if (completed) *completed = _collate_deltas(accumulated);
    std::rethrow_exception(failure);
  }
  co_return _collate_deltas(accumulated);
}

// A missing or falsy proposal gives no files. Otherwise removal paths follow the modification
// paths.
std::vector<std::string> _get_goal_checkpoint_files(const Json& issue) {
  auto it = issue.find("proposal");
  if (it == issue.end() || !py::truthy(*it)) return {};
  std::vector<std::string> files = paths_of(*it, "modify_files");
  for (std::string& p : paths_of(*it, "remove_files")) files.push_back(std::move(p));
  return files;
}

Awaitable<void> run_generate_code() {
  banner("Writing code");
  const Json tasks = detail::list_or_empty(issue(), "task_sequence");
  // Example: three tasks of which only one has a short_desc count as 1, so the goal is written in
  // one piece. The list has already been printed by then.
  if (tasks.empty() || _list_tasks(tasks) < 2) {
    Json deltas = co_await one_piece();
    issue()["deltas"] = std::move(deltas);
    co_return;
  }
  Json completed = Json::array();
  std::exception_ptr failure;
  try {
    Json deltas = co_await _execute_subtasks(tasks, &completed);
    issue()["deltas"] = std::move(deltas);
  } catch (...) {
    failure = std::current_exception();
  }
  // A cancellation is rethrown without reverting. Any other failure is logged, the files go back
  // to the checkpoint, and the whole goal is retried once with ThinkingLevel::MORE. Failures of
  // the revert or the retry are not caught here.
  if (!failure) co_return;
  if (is_cancelled(failure)) std::rethrow_exception(failure);
  detail::log_exception("Error running subtasks", failure);
  auto revert = stage(goal_stages().revert_to_checkpoint, "revert_to_checkpoint");
  auto reverting = run_in_worker([revert] { return revert(); });
  co_await std::move(reverting);
  const Json retry = co_await stage(goal_stages().generate_code, "generate_code")(Json(nullptr), ThinkingLevel::MORE);
  // The finished subtasks' edits stay on disk: keep their notes beside the retry's.
  Json all = completed;
  if (retry.is_array())
    for (const Json& d : retry) all.push_back(d);
  issue()["deltas"] = _collate_deltas(all);
}

}  // namespace zemble::goal_driver
