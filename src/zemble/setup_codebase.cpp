/*
 * Runs the project initialisation as a coroutine. setup_codebase wraps initialise, which passes
 * the sign-in, balance and write-access gates, seeds the configuration and ignore files, adds the
 * private folder to .gitignore, waits for the user's file review and then indexes. Every exception
 * is caught once in setup_codebase. A failure other than cancellation is reported and dropped; a
 * cancellation is kept and rethrown only after the prompt has been given back. The permission
 * check, the .gitignore update and the line appender are plain functions that initialise calls in
 * that order.
 */
#include "zemble/setup_codebase.hpp"

#include <unistd.h>

#include <fstream>

#include "zemble/analytics.hpp"
#include "zemble/balance.hpp"
#include "zemble/config/config_store.hpp"
#include "zemble/config/create_config_defaults.hpp"
#include "zemble/config/seed_ignore_file.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/refresh_codebase_summaries.hpp"
#include "zemble/state.hpp"
#include "zemble/support/atomic_file.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble {
namespace {

namespace fs = std::filesystem;

// Written as a fixed text: the folder's name in .gitignore does not follow a changed ZEMBLE_DIR.
constexpr const char* GITIGNORE_ENTRY = ".zemble/";

// Does nothing when no terminal application is set.
void busy(const char* message) {
  if (ZembleTui* tui = get_state().tui) tui->disable_input(message);
}

// Uses access(2) with W_OK, so a missing path or any other error also yields false.
bool writable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

// Signed in means both the user id and the id token are present and non-empty; the refresh token
// is not consulted.
bool signed_in() {
  const AuthState& auth = get_state().auth;
  return auth.user_id && !auth.user_id->empty() && auth.firebase_id_token && !auth.firebase_id_token->empty();
}

// Only a boolean true counts; a missing key or a value of any other JSON type reads as false.
bool no_index() {
  const Json& cli = get_state().cli_options;
  auto it = cli.find("no_index");
  return it != cli.end() && it->is_boolean() && it->get<bool>();
}

// Each line is compared with the blanks around it stripped, so "  .zemble/  " matches but
// ".zemble" does not.
bool has_line(const std::string& text, std::string_view entry) {
  for (const std::string& line : py::splitlines(text))
    if (py::strip(line) == entry) return true;
  return false;
}

// The gated steps; false when a gate or the user stopped the run.
Awaitable<bool> initialise() {
  busy("Initialising codebase");
  if (!signed_in()) {
    utils::cout("\nYou must be logged in to execute /init command.", "red");
    co_return false;
  }
  Awaitable<bool> balance_check = balance::ensure_balance();
  if (!co_await std::move(balance_check)) {
    utils::cout("\nInsufficient balance, unable to continue.", "red");
    analytics::track_low_balance(get_state().auth.user_id);
    co_return false;
  }
  if (!_check_permissions()) co_return false;
  // The defaults and the ignore file are written before load_project_config, so the load sees
  // them.
  config::create_config_defaults();
  config::seed_ignore_file();
  config::load_project_config();
  _add_gitignore_entry();

  Awaitable<std::optional<std::vector<std::string>>> review = prompt_file_analysis();
  std::optional<std::vector<std::string>> files = co_await std::move(review);
  // nullopt means the pattern wait was cancelled; the file list is set only after this check, so
  // an aborted review leaves it unchanged.
  if (!files) {
    utils::cout("\nInitialisation aborted by user.", "yellow");
    co_return false;
  }
  // An empty list is stored too, because the review returns one when nothing is left to index.
  get_project_state().set_project_files(std::move(*files));
  busy("Analysing codebase");
  // With --no-index the run still counts as completed and returns true.
  if (no_index()) {
    utils::cout("\nSkipping codebase indexing due to --no-index flag.", "yellow");
  } else {
    Awaitable<void> refresh = refresh_codebase_summaries();
    co_await std::move(refresh);
  }
  utils::cout("\nCodebase initialised successfully!", "green");
  analytics::track_init_success(get_state().auth.user_id);
  co_return true;
}

}  // namespace

// Catches everything from initialise so that receive_command runs on every path; completed stays
// false after any exception.
Awaitable<bool> setup_codebase() {
  bool completed = false;
  std::exception_ptr failure;
  try {
    Awaitable<bool> run = initialise();
    completed = co_await std::move(run);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && !is_cancelled(failure)) {
    const std::string text = describe(failure);
    utils::cout("\nError initialising codebase.", "red");
    logger::get_logger("root")->error("Error during codebase initialisation: {}", text);
    analytics::track_init_failure(get_state().auth.user_id, text);
    // Clearing the pointer marks the failure as handled, so only a cancellation reaches the
    // rethrow below.
    failure = nullptr;
  }
  utils::receive_command();
  if (failure) std::rethrow_exception(failure);
  co_return completed;
}

// Collects every problem before printing, so the user sees them all at once; the folder and the
// optional files are checked only when they already exist.
bool _check_permissions() {
  const fs::path root = get_project_state().project_root;
  std::vector<std::string> problems;
  if (!writable(root)) problems.push_back("Project root directory is not writable: " + root.string());
  const fs::path private_dir = root / env::ZEMBLE_DIR;
  if (fs::exists(private_dir) && !writable(private_dir))
    problems.push_back(std::string("The ") + env::ZEMBLE_DIR + " directory is not writable: " + private_dir.string());
  for (const char* name : {env::PROJECT_RC_FILE, env::PROJECT_IGNORE_FILE}) {
    const fs::path file = root / name;
    if (fs::exists(file) && !writable(file))
      problems.push_back(std::string("The ") + name + " file is not writable: " + file.string());
  }
  const fs::path db = root / env::SUMMARIES_DB;
  if (fs::exists(db) && !writable(db)) problems.push_back("The database file is not writable: " + db.string());
  if (problems.empty()) return true;
  utils::cout("\nPermission errors detected:", "red");
  for (const std::string& problem : problems) utils::cout("  - " + problem, "red");
  return false;
}

void _add_gitignore_entry() {
  const fs::path path = get_project_state().project_root / ".gitignore";
  // A missing .gitignore stays missing; the entry goes only into a file the project already has.
  if (!fs::exists(path)) return;
  bool inside = true;
  try {
    // The resolved path is discarded; only whether resolve_abs_path throws ZembleError is used.
    utils::resolve_abs_path(".gitignore");
  } catch (const ZembleError&) {
    inside = false;  // a link leading out of the project: never written through
  }
  if (!inside || !writable(path)) {
    utils::cout("\nWarning: " + path.string() + " is not writable. Skipping update.", "yellow");
    return;
  }
  std::string text;
  try {
    // A read error is rethrown as ZembleError naming the file, with the original exception
    // attached.
    text = read_file(path);
  } catch (const std::exception& e) {
    throw ZembleError("Cannot read " + path.string() + ": " + e.what(), std::current_exception());
  }
  // Already listed: nothing is written, so a second init adds no duplicate line.
  if (has_line(text, GITIGNORE_ENTRY)) return;
  _append_lines(path, {GITIGNORE_ENTRY});
  utils::cout(std::string("\nAdded ") + GITIGNORE_ENTRY + " to .gitignore");
}

// Builds the whole text first, then appends it through one append-mode stream.
void _append_lines(const fs::path& path, const std::vector<std::string>& lines) {
  std::string data;
  {
    // Opened at the end, so tellg gives the size; a file that is missing or cannot be opened gets
    // no leading break.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (in && in.tellg() > 0) {
      in.seekg(-1, std::ios::end);
      // Preset to a line break, so a failed get adds no extra break.
      char last = '\n';
      in.get(last);
      // Example: content "a\nb" ends in 'b', so a break is prepended and appending ".zemble/"
      // gives "a\nb\n.zemble/\n".
      if (last != '\n') data += '\n';
    }
  }
  for (const std::string& line : lines) data += line + "\n";
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << data;
  out.flush();
  // The flush comes before the check, so a failed buffered write shows in the stream state and is
  // raised.
  if (!out) throw ZembleError("Cannot append to " + path.string());
}

}  // namespace zemble
