// The file-count review of the initialisation: the loop that shows what would be indexed and lets
// the user add ignore patterns until the set is right.
#include <fmt/format.h>

#include <algorithm>

#include "zemble/codebase.hpp"
#include "zemble/config/config_store.hpp"
#include "zemble/config/seed_ignore_file.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/setup_codebase.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble {
namespace {

namespace fs = std::filesystem;

// Printed to the output and also handed to enable_input when the pattern field opens.
constexpr const char* PATTERNS_HELP =
    "Enter ignore patterns, separated by commas, e.g. '*.md, *.json' (Ctrl+S/Ctrl+Enter to submit)";

// Throws ZembleError when no terminal application is set; the full-auto path returns before its
// first call, so it runs without one.
ZembleTui& terminal_app() {
  ZembleTui* app = get_state().tui;
  if (!app) throw ZembleError("The file review needs the terminal application");
  return *app;
}

// Unlike terminal_app, a missing application is tolerated and the banner is simply skipped.
void busy(const char* message) {
  if (ZembleTui* app = get_state().tui) app->disable_input(message);
}

// The configuration's ignore files, relative names taken from the project root.
std::vector<std::string> ignore_file_paths(const Json& config, const fs::path& root) {
  std::vector<std::string> paths;
  // A config that is not an object or has no ignore_files array yields no paths, and non-string
  // entries are skipped. Example: root /p and ["a.ignore", 3] give ["/p/a.ignore"].
  if (!config.is_object() || !config.contains("ignore_files") || !config["ignore_files"].is_array())
    return paths;
  for (const Json& name : config["ignore_files"])
    if (name.is_string()) paths.push_back((root / name.get<std::string>()).string());
  return paths;
}

// Read from the workflow's issue record; only a boolean true counts, so the string "true" does not
// turn on full-auto.
bool full_auto() {
  const Json& issue = get_workflow_state().issue;
  auto it = issue.find("full_auto");
  return it != issue.end() && it->is_boolean() && it->get<bool>();
}

// Pads with spaces up to width as measured by py::cp_len; text already at or past the width comes
// back unchanged.
std::string pad_right(const std::string& text, std::size_t width) {
  const std::size_t length = py::cp_len(text);
  return length >= width ? text : text + std::string(width - length, ' ');
}

// The typed patterns appended to the ignore file, with their messages.
void append_patterns(const std::vector<std::string>& patterns) {
  // Compares the typed patterns with those already loaded from the project ignore file and appends
  // only the new ones.
  const fs::path root = get_project_state().project_root;
  const fs::path ignore_path = root / env::PROJECT_IGNORE_FILE;
  // A missing ignore file is seeded first, so the load below reads the seeded patterns.
  if (!fs::exists(ignore_path)) config::seed_ignore_file();
  std::vector<std::string> existing;
  try {
    // A failed load is logged but not fatal: existing stays empty and every typed pattern counts
    // as new.
    existing = config::load_ignore_files(Json::array({env::PROJECT_IGNORE_FILE}), root);
  } catch (const std::exception& e) {
    logger::root_log()->warn("Could not load existing ignore patterns: {}", e.what());
  }
  std::vector<std::string> added;
  for (const std::string& p : patterns)
    if (std::find(existing.begin(), existing.end(), p) == existing.end()) added.push_back(p);
  if (added.empty()) {
    utils::cout(
        std::string("\nNo new ignore patterns were added to ") + env::PROJECT_IGNORE_FILE + ".",
        "yellow");
    return;
  }
  try {
    // A link leading out of the project is never written through.
    _append_lines(utils::resolve_abs_path(env::PROJECT_IGNORE_FILE), added);
  } catch (const std::exception& e) {
    // Append failures are logged and printed in yellow, never raised, so the review loop goes on.
    logger::root_log()->error("Failed to append ignore patterns to {}: {}", ignore_path.string(),
                              e.what());
    utils::cout(std::string("\nFailed to add ignore patterns to ") + env::PROJECT_IGNORE_FILE + ".",
                "yellow");
    return;
  }
  std::string joined;
  // Example: added ["*.md", "*.json"] prints "*.md, *.json".
  for (const std::string& p : added) joined += (joined.empty() ? "" : ", ") + p;
  utils::cout(std::string("\nAdded ignore patterns to ") + env::PROJECT_IGNORE_FILE + ": " + joined,
              "green");
}

// Enters the project ignore file in the configuration's ignore_files when it is missing there.
void list_ignore_file_in_config() {
  ProjectState& project = get_project_state();
  // Works on a copy of the loaded configuration; a missing or non-object config starts from an
  // empty object, and a non-array ignore_files is replaced by a fresh array.
  Json config = project.project_config && project.project_config->is_object()
                    ? *project.project_config
                    : Json::object();
  Json names = config.contains("ignore_files") && config["ignore_files"].is_array()
                   ? config["ignore_files"]
                   : Json::array();
  // Already listed: nothing is saved, so repeated reviews add no duplicate entry.
  if (std::find(names.begin(), names.end(), Json(env::PROJECT_IGNORE_FILE)) != names.end()) return;
  names.push_back(env::PROJECT_IGNORE_FILE);
  config["ignore_files"] = std::move(names);
  // save_project_config reports failure through its result, which is printed in red;
  // project_config itself is not changed in this function.
  if (config::save_project_config(config)) {
    utils::cout(std::string("\nAdded ") + env::PROJECT_IGNORE_FILE + " to ignore_files in config.",
                "green");
  } else {
    utils::cout("\nFailed to save project configuration.", "red");
  }
}

// The answer "n": typed patterns into the ignore file. False when the wait for them was cancelled.
Awaitable<bool> update_ignore_list() {
  // Two try levels. The inner one separates a cancelled wait (returning false) from other wait
  // errors. The outer one turns any other failure into a logged message and still returns true, so
  // the loop recounts.
  std::optional<std::string> answer;
  std::exception_ptr failure;
  try {
    utils::cout(std::string("\n") + PATTERNS_HELP);
    get_workflow_state().input_mode = InputMode::WAITING_FOR_TEXT;
    ZembleTui& app = terminal_app();
    app.enable_input(PATTERNS_HELP);
    std::exception_ptr waited;
    try {
      Awaitable<std::string> waiting = app.wait_for_input();
      answer = co_await std::move(waiting);
    } catch (...) {
      waited = std::current_exception();
    }
    if (is_cancelled(waited)) co_return false;  // the user's abort
    // Any other wait error goes to the outer catch and is reported there.
    if (waited) std::rethrow_exception(waited);
    // The answer holds a value here, because the wait returned without throwing.
    const std::vector<std::string> patterns = _split_patterns(*answer);
    if (patterns.empty()) {
      utils::cout("\nNo patterns entered. No changes made.", "yellow");
    } else {
      append_patterns(patterns);
    }
    // Runs even when no patterns were entered, so the project ignore file ends up listed in the
    // configuration after every "n" answer that gets this far.
    list_ignore_file_in_config();
  } catch (...) {
    failure = std::current_exception();
  }
  // A cancellation from the later steps passes to the caller instead of being reported.
  if (is_cancelled(failure)) std::rethrow_exception(failure);
  if (failure) {
    logger::root_log()->error("Error updating ignore list: {}", describe(failure));
    utils::cout("\nFailed to update ignore patterns. Please try again.", "red");
  }
  // Reached on success and after a reported failure; true tells the caller to walk the files
  // again.
  busy("Recounting");
  co_return true;
}

}  // namespace

// Each pass reloads the configuration and walks the project again on a worker, so patterns added
// in the previous pass change the count. The loop ends only on "y", an empty list, full-auto, a
// cancelled pattern wait, or an exception.
Awaitable<std::optional<std::vector<std::string>>> prompt_file_analysis() {
  ProjectState& project = get_project_state();
  utils::cout(
      "\nZemble will now analyse your codebase, this one-off process will boost speed and reduce "
      "costs going "
      "forwards.",
      "blue");
  while (true) {
    const std::vector<std::string> ignore_files =
        ignore_file_paths(config::load_project_config(), project.project_root);
    // The lambda captures the root and the ignore list by value, so the worker does not read the
    // project state.
    Awaitable<std::vector<std::string>> walk =
        run_in_worker([root = project.project_root, ignore_files] {
          return gen_project_files_list(root, ignore_files);
        });
    std::vector<std::string> files = co_await std::move(walk);
    // Full-auto is checked before the empty-list test, so it returns the list even when it is
    // empty, without the empty-list message.
    if (full_auto()) {
      logger::root_log()->info("full-auto mode detected; initialising without user input.");
      utils::cout("\nProceeding with initialisation", "green");
      busy("Analysing codebase");
      co_return files;
    }
    // An empty list is a result, not an abort; initialise stores it as the file list.
    if (files.empty()) {
      utils::cout("\nNo files found in the project (empty or all files ignored).", "yellow");
      co_return std::vector<std::string>{};
    }
    print_file_counts(files);
    utils::cout("\nDo you want to proceed?", "bold");
    utils::cout("  (Y) Proceed", "green");
    utils::cout("  (N) Update ignore list", "red");
    utils::cout("\nCtrl+R to reset (stop initialisation)");
    // Any answer other than "y" or "n" prints the invalid-input message, and the next pass walks
    // the files again before asking.
    Awaitable<std::string> choosing = terminal_app().get_choice(std::vector<std::string>{"y", "n"});
    const std::string choice = co_await std::move(choosing);
    if (choice == "y") {
      busy("Analysing codebase");
      co_return files;
    }
    if (choice == "n") {
      Awaitable<bool> updating = update_ignore_list();
      // False means the pattern wait was cancelled, which ends the review with nullopt.
      if (!co_await std::move(updating)) co_return std::nullopt;
    } else {
      utils::cout("\nInvalid input. Please enter 'Y' or 'N'.", "red");
    }
  }
}

// The file count comes first, then the rows from _file_count_rows joined by line breaks.
void print_file_counts(const std::vector<std::string>& all_files) {
  if (all_files.empty()) return;
  utils::cout("\n" + std::to_string(all_files.size()) + " files found in `" +
                  get_project_state().project_root.string() + "`",
              "green");
  utils::cout("\nFile counts by extension:\n", "bold");
  const std::vector<std::string> rows = _file_count_rows(all_files);
  std::string table;
  for (const std::string& row : rows) table += (table.empty() ? "" : "\n") + row;
  utils::cout(table, "default");
  utils::cout(
      "\nIf there are file extensions listed above that can be safely ignored, press 'N' to "
      "specify them, "
      "otherwise hit 'Y' to proceed.",
      "yellow");
}

// Takes the base name after the last '/', drops its leading dots and keeps everything from the
// first dot that remains, so a compound suffix stays whole. Example: ".eslintrc.json" becomes
// "eslintrc.json", whose first dot gives "*.json".
std::string _extension_label(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // An empty name (a path ending in '/') and a name ending in '.' have no extension.
  if (name.empty() || name.back() == '.') return "(no ext.)";
  // std::min guards against the npos that an all-dot name would give; such a name already returned
  // above because it ends in '.'.
  name.remove_prefix(std::min(name.find_first_not_of('.'), name.size()));
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return "(no ext.)";
  return "*" + std::string(name.substr(dot));
}

// Counts each label in first-seen order, then stable-sorts by descending count, so ties keep the
// order in which the labels were met. Example: [a.py, b.md, c.py] gives *.py 2, then *.md 1.
std::vector<std::string> _file_count_rows(const std::vector<std::string>& all_files) {
  std::vector<std::pair<std::string, std::size_t>> counts;  // first-seen order
  for (const std::string& path : all_files) {
    std::string label = _extension_label(path);
    auto it =
        std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == label; });
    if (it == counts.end()) {
      counts.emplace_back(std::move(label), 1);
    } else {
      ++it->second;
    }
  }
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // Every cell is padded to the widest label, so both columns line up.
  std::size_t width = 0;
  for (const auto& c : counts) width = std::max(width, py::cp_len(c.first));
  std::vector<std::string> cells;
  for (const auto& [label, count] : counts)
    cells.push_back(pad_right(label, width) + fmt::format(" {:>5}", count));
  // An odd number of cells gets a blank filler cell of the same width, so the last row still has
  // two cells.
  if (cells.size() % 2 == 1) cells.push_back(std::string(width + 6, ' '));
  std::vector<std::string> rows;
  // Each row pairs consecutive cells with two leading spaces and eight between; the first row
  // holds the two highest counts.
  for (std::size_t i = 0; i < cells.size(); i += 2)
    rows.push_back("  " + cells[i] + std::string(8, ' ') + cells[i + 1]);
  return rows;
}

// Commas become line breaks, so one splitlines pass handles both separators. Example: "
// *.md,*.json\n dist " gives ["*.md", "*.json", "dist"].
std::vector<std::string> _split_patterns(std::string_view answer) {
  std::string text(answer);
  std::replace(text.begin(), text.end(), ',', '\n');
  std::vector<std::string> patterns;
  for (const std::string& piece : py::splitlines(text)) {
    std::string pattern = py::strip(piece);
    if (!pattern.empty()) patterns.push_back(std::move(pattern));
  }
  return patterns;
}

}  // namespace zemble
