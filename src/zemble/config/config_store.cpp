/*
 * Loads and saves the project configuration and the user settings as JSON, filling gaps from the
 * default records with utils::apply_defaults, and collects ignore patterns from the files that the
 * project configuration lists. load_project_config writes its result and the ignore list into the
 * shared ProjectState, so the project root must be set before it runs; save_project_config updates
 * that same record only after a successful atomic write. A file that exists but fails as text or
 * JSON is copied aside by keep_aside before the defaults take its place.
 */
#include "zemble/config/config_store.hpp"

#include <stdexcept>
#include <unordered_set>

#include "zemble/config/config_defaults.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/atomic_file.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble::config {
namespace fs = std::filesystem;
namespace {

// The configuration store writes to the application log itself, not to a module logger.
std::shared_ptr<spdlog::logger> app_log() { return logger::get_logger("zemble"); }

// The text is rejected when to_valid_utf8 returns anything different from it.
void require_utf8(const std::string& text, const fs::path& path) {
  if (py::to_valid_utf8(text) != text)
    throw ZembleError("the bytes of " + path.string() + " are not valid UTF-8");
}

std::string quoted(const fs::path& p) { return "`" + p.string() + "`"; }

// Copies an unreadable settings or configuration file beside itself before defaults can replace it; the first free
// name of ".bak", ".bak.1" ... is used, so earlier copies are never overwritten.
void keep_aside(const fs::path& path, const std::string& text) {
  try {
    // At most ten names are tried, ".bak" and then ".bak.1" to ".bak.9"; when all of them hold
    // other content, the runtime_error below reaches the catch.
    for (int n = 0; n < 10; ++n) {
      fs::path bak = path;
      bak += n == 0 ? std::string(".bak") : ".bak." + std::to_string(n);
      std::error_code ec;
      // A backup whose content is identical ends the search, so loading the same broken file again
      // and again does not pile up copies.
      if (fs::is_regular_file(bak, ec) && read_file(bak) == text) return;  // already kept
      // A false result moves on to the next suffix without printing anything.
      if (create_file_exclusive(bak, text, 0600)) {
        utils::cout("\nThe unreadable settings were kept in " + bak.string() + ".", "yellow");
        return;
      }
    }
    throw std::runtime_error("no free backup name");
  } catch (const std::exception& e) {
    app_log()->error("Unable to keep a copy of the unreadable file {}: {}", path.string(), e.what());
    utils::cout(
        "\nThe unreadable settings could not be copied aside and will be replaced with defaults.",
        "yellow");
  }
}

}  // namespace

Json& load_project_config() {
  ProjectState& ps = get_project_state();
  const fs::path path = ps.project_root / env::PROJECT_RC_FILE;
  Json config = DEFAULT_PROJECT_CONFIG;
  if (fs::exists(path)) {
    // A hand-edited file with one typo must not lose every setting at the next save.
    std::optional<std::string> unreadable;
    try {
      const std::string text = read_file(path);
      // Set right after reading, so that a UTF-8 failure, a parse failure or a non-object keeps
      // the text for keep_aside; only the success paths reset it. When read_file itself throws,
      // nothing has been set and nothing is copied.
      unreadable = text;
      require_utf8(text, path);
      const std::string body = py::strip(text);
      // A file holding only whitespace counts as blank: defaults, no message and no backup.
      if (!body.empty()) {
        Json parsed;
        bool parsed_ok = true;
        try {
          parsed = Json::parse(body);
        } catch (const Json::parse_error& e) {
          parsed_ok = false;
          app_log()->error("Error parsing project config file {}: {}", path.string(), e.what());
          utils::cout("Error parsing " + quoted(path) + ", using default settings.", "red");
        }
        // Valid JSON that is not an object, such as [1,2] or 5, is refused, and unreadable stays
        // set so the file is copied aside.
        if (parsed_ok && !parsed.is_object()) {
          app_log()->error(
              "Project config file {} must contain a JSON object (dictionary), but found {}.",
              path.string(), parsed.type_name());
          utils::cout(quoted(path) + " is malformed, using default settings.", "red");
        } else if (parsed_ok) {
          config = utils::apply_defaults(std::move(parsed), DEFAULT_PROJECT_CONFIG);
          unreadable.reset();
        }
      } else {
        unreadable.reset();
      }
    } catch (const std::exception& e) {
      // Every read or UTF-8 failure lands here, and the defaults replace whatever config held.
      config = DEFAULT_PROJECT_CONFIG;
      app_log()->error("Error reading project config file {}: {}", path.string(), e.what());
      utils::cout("Error reading " + quoted(path) + ", using default settings.", "red");
    }
    // Runs after the try block so that the copy is made for bad UTF-8, bad JSON and non-objects
    // alike.
    if (unreadable) keep_aside(path, *unreadable);
  }
  // The session owns the record; the reference returned below points into it and becomes invalid
  // when project_config is next reassigned.
  ps.project_config = std::move(config);
  Json& stored = *ps.project_config;

  try {
    // Without an ignore_files key, an empty list is passed and no patterns result.
    const Json files = stored.contains("ignore_files") ? stored["ignore_files"] : Json::array();
    ps.ignore = load_ignore_files(files, ps.project_root);
  } catch (const std::exception& e) {
    app_log()->warn("Error loading ignore files via load_ignore_files: {}", e.what());
    ps.ignore.clear();
  }
  return stored;
}

bool save_project_config(const Json& config) {
  ProjectState& ps = get_project_state();
  const fs::path path = ps.project_root / env::PROJECT_RC_FILE;
  try {
    // The write comes first and the session is updated only on success, so a failed write leaves
    // the previous record in place.
    write_file_atomic(path, py::dumps(config, 2));
    ps.project_config = config;
    return true;
  } catch (const std::exception& e) {
    app_log()->error("Error saving project config file {}: {}", path.string(), e.what());
    utils::cout("\nFailed to save project configuration.", "yellow");
    return false;
  }
}

fs::path user_settings_path() {
  try {
    return env::home_directory() / env::USER_SETTINGS_FILE;
  } catch (const std::runtime_error& e) {
    throw ZembleError(std::string(e.what()) + " (for the user settings file)");
  }
}

std::optional<Json> load_user_settings() {
  const fs::path path = user_settings_path();
  // Unlike the project load, errors from read_file are not caught here and reach the caller.
  if (!fs::exists(path)) return std::nullopt;
  const std::string text = read_file(path);
  // Bytes that are not text are unreadable like bad JSON: kept aside, then the defaults.
  if (py::to_valid_utf8(text) != text) {
    utils::cout(std::string("\nError loading ") + env::USER_SETTINGS_FILE + ": not valid UTF-8.",
                "red");
    keep_aside(path, text);
    return std::nullopt;
  }
  const std::string body = py::strip(text);
  if (body.empty()) return std::nullopt;
  Json parsed;
  try {
    parsed = Json::parse(body);
  } catch (const Json::parse_error&) {
    utils::cout(
        std::string("\nError loading ") + env::USER_SETTINGS_FILE + ": Invalid JSON format.",
        "red");
    keep_aside(path, text);
    return std::nullopt;
  }
  // A file holding just null is treated like a missing one.
  if (parsed.is_null()) return std::nullopt;
  return parsed;
}

Json ensure_default_user_settings(const std::optional<Json>& user_settings) {
  // nullopt and any value that is not an object, such as a list or a string, both start from an
  // empty object.
  Json given = (user_settings && user_settings->is_object()) ? *user_settings : Json::object();
  return utils::apply_defaults(std::move(given), DEFAULT_USER_SETTINGS);
}

bool save_user_settings(const Json& user_settings) {
  try {
    // The file holds the saved sign-in token: owner-only from its creation on. A settings file
    // that is a link (a dotfiles manager's) stays one.
    write_file_atomic(user_settings_path(), py::dumps(user_settings, 2), 0600, AtLink::write_target);
    return true;
  } catch (const std::exception& e) {
    app_log()->error("Unable to save user settings:\n{}", e.what());
    return false;
  }
}

std::vector<std::string> load_ignore_files(const Json& ignore_files,
                                           const std::optional<fs::path>& project_root) {
  std::vector<std::string> result;
  // empty() is also true for {}, so an empty object returns no patterns instead of throwing below.
  if (ignore_files.is_null() || ignore_files.empty()) return result;
  if (!ignore_files.is_array())
    throw std::invalid_argument(std::string("ignore_files must be a list, not ") +
                                ignore_files.type_name());
  // Relative names resolve against project_root when it is given, otherwise against the process's
  // current directory at the moment of the call.
  const fs::path root = project_root ? *project_root : fs::current_path();
  std::unordered_set<std::string> seen;
  for (const Json& entry : ignore_files) {
    // null entries are skipped; any other non-string throws, which discards the patterns already
    // gathered from earlier files.
    if (entry.is_null()) continue;
    if (!entry.is_string())
      throw std::invalid_argument(std::string("ignore file name must be a string, not ") +
                                  entry.type_name());
    const fs::path given(entry.get<std::string>());
    const fs::path path = given.is_absolute() ? given : root / given;
    std::error_code ec;
    // With the error_code overload, a path whose existence cannot be tested counts as missing
    // instead of throwing.
    if (!fs::exists(path, ec)) continue;
    std::string text;
    try {
      text = read_file(path);
    } catch (const std::exception&) {
      continue;  // a directory or an unreadable file contributes nothing
    }
    // Lines end at "\n", "\r\n" or "\r". Reading stops at the first line that is not UTF-8.
    std::size_t pos = 0;
    // Example: "a\r\nb\rc" gives the lines "a", "b" and "c"; the "\r\n" pair is skipped as one
    // line end by adding 2 to pos.
    while (pos < text.size()) {
      std::size_t end = text.find_first_of("\r\n", pos);
      if (end == std::string::npos) end = text.size();
      const std::string_view raw(text.data() + pos, end - pos);
      pos = end;
      if (pos < text.size())
        pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
      // An invalid line stops reading this file, keeps the patterns already collected and
      // continues with the next file.
      if (py::to_valid_utf8(raw) != raw) break;
      std::string line = py::strip(raw);
      if (line.empty() || line[0] == '#') continue;
      // A trailing comment is cut off: "node_modules/ # deps" becomes "node_modules/". The result
      // cannot be empty, because line[0] is neither blank nor '#'.
      if (const auto hash = line.find('#'); hash != std::string::npos)
        line = py::strip(line.substr(0, hash));
      // seen spans every file, so a pattern that appears in two files keeps only its first
      // position.
      if (seen.insert(line).second) result.push_back(std::move(line));
    }
  }
  return result;
}

}  // namespace zemble::config
