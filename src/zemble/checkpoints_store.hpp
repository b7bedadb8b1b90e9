#pragma once
// Private helpers of the checkpoint component: path resolution and checks, the manifest file and
// the saved-copy primitive. Exposed in a header only so that the component's files and its tests
// share them; nothing else should include this.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zemble::checkpoints_detail {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The root log that the checkpoint component and the file tools write to.
void log_info(const std::string& line);
void log_warning(const std::string& line);
void log_error(const std::string& line);

// Resolves `path` like a non-strict realpath: absolute against the current directory, symbolic
// links of the existing part followed component by component, "." and ".." applied, a missing tail
// appended as written. Throws fs::filesystem_error (ELOOP) for a loop of links.
fs::path resolve_path(const fs::path& path);
// True when resolved `path` equals resolved `root` or lies below it (whole components).
bool is_inside(const fs::path& resolved_path, const fs::path& resolved_root);

// The checkpoints root of a project: <root>/<ZEMBLE_DIR>/checkpoints.
fs::path checkpoints_root(const fs::path& project_root);

// True when `checkpoint_path` resolves inside the resolved project root; else WARNING, false.
bool _validate_checkpoint_location(const fs::path& checkpoint_path, const fs::path& project_root);
// The location check plus: `dir` is an existing directory (no log for that part).
bool _validate_checkpoint_directory(const fs::path& dir, const fs::path& project_root);

// The compact manifest line of one entry, without its LF; pure ASCII.
std::string manifest_line(const std::string& relative_filepath, bool is_new);
// Appends one entry with a single write (file created when missing). Throws fs::filesystem_error.
void _append_manifest_entry(const fs::path& manifest_path, const std::string& relative_filepath,
                            bool is_new);
// Entries in file order; [] when there is no regular file. An unreadable file logs an ERROR and
// gives []; text that is not UTF-8 throws std::runtime_error. Invalid JSON lines are logged and
// skipped, non-object values skipped silently.
std::vector<Json> _read_manifest_entries(const fs::path& manifest_path);
// As above, but an unreadable file or a line that is not JSON throws: for callers that must not
// mistake a damaged manifest for an empty one.
std::vector<Json> read_manifest_entries_strict(const fs::path& manifest_path);
bool _manifest_contains_filepath(const std::vector<Json>& entries, const std::string& relative_filepath);
std::vector<std::string> _unique_filepaths(const std::vector<std::string>& filepaths);

// Copies the file at `relative_filepath` into `checkpoint_files_dir` under its normalized path,
// with permission bits and access/modification times. With `keep_existing`, a copy already there
// is left alone and counts as success. Returns false (after logging where due) on failure.
bool _copy_file_to_checkpoint(const fs::path& project_root, const fs::path& checkpoint_files_dir,
                              const std::string& relative_filepath, bool keep_existing = false);

// Copies `src` over `dst` with its mode and times (dst replaced). Throws fs::filesystem_error.
void copy_with_metadata(const fs::path& src, const fs::path& dst);

// A regular file (links followed) stands at `p`. Never throws.
bool is_regular_file_at(const fs::path& p);

}  // namespace zemble::checkpoints_detail
