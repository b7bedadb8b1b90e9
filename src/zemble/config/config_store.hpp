#pragma once
// The configuration files: the project's `.zemblerc` (in the project root), the user settings file
// (in the home directory) and the ignore files named by the project configuration. All operations
// are synchronous, for the loop thread; writes go through the atomic writer.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zemble::config {

using Json = nlohmann::ordered_json;

// Reads `.zemblerc` over a copy of DEFAULT_PROJECT_CONFIG and stores the result in the session's
// project_config, then the patterns of its ignore_files in the session's ignore list. A missing or
// blank file gives the defaults silently; a malformed or unreadable one gives the defaults after a
// red message. Returns the session's record itself (valid until the next load). Throws only when
// the existence test itself fails.
Json& load_project_config();
// Writes `config` to `.zemblerc` (two-space indent, ASCII escapes, no final line break) and stores
// it in the session. On failure: error log entry, yellow message, false; the session keeps its
// previous record.
bool save_project_config(const Json& config);

// The JSON value held by the user settings file; nullopt when it is missing, blank, null, not
// valid UTF-8 or not valid JSON. The last two print a red message and keep a copy of the file
// beside it (".bak"), so that a later save cannot lose the saved sign-in. Throws when the file
// cannot be read.
std::optional<Json> load_user_settings();
// `user_settings` (an empty record when it is not one) completed with DEFAULT_USER_SETTINGS.
Json ensure_default_user_settings(const std::optional<Json>& user_settings);
// Writes the user settings file with mode 0600. Failures are logged, not printed; false then.
bool save_user_settings(const Json& user_settings);
// Where the user settings file lies; throws ZembleError when no home directory is known.
std::filesystem::path user_settings_path();

// The distinct patterns of the ignore files `ignore_files` (a list of file names, relative ones
// taken from `project_root`, else from the working directory), in order of first occurrence.
// Missing or unreadable files contribute nothing. Throws std::invalid_argument naming the type
// when an entry is neither a string nor null.
std::vector<std::string> load_ignore_files(
    const Json& ignore_files,
    const std::optional<std::filesystem::path>& project_root = std::nullopt);

}  // namespace zemble::config
