#pragma once
// Private helpers of the checkpoint component: path resolution and checks, the manifest file and
// the saved-copy primitive. Exposed in a header only so that the component's files and its tests
// share them; nothing else should include this.
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace zemble::checkpoints_detail {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The root log that the checkpoint component and the file tools write to.
void log_info(const std::string& line);
void log_warning(const std::string& line);
void log_error(const std::string& line);

// What lstat found at one path during an operation: its type and, for a link, the link's text.
struct PathEntry {
  mode_t type = 0;  // S_IFMT bits; 0 when nothing is there
  std::optional<fs::path> link;
  struct stat st {};
};

// Looks each path up once for the length of one operation (opening a checkpoint, a revert), so
// that the folders many paths pass through are checked once, not once per file and per check.
// Paths the operation itself creates are folders and files, never links, so entries seen missing
// stay valid for the resolution. Not thread-safe; keep it on the stack of one operation.
class LinkCache {
 public:
  // lstat of `path` (missing: type 0). Throws fs::filesystem_error when a link cannot be read.
  const PathEntry& lookup(const fs::path& path);
  // Notes that the operation made a folder or a regular file at `path`.
  void made(const fs::path& path, mode_t type);

 private:
  std::unordered_map<std::string, PathEntry> seen_;
};

// Resolves `path` like a non-strict realpath: absolute against the current directory, symbolic
// links of the existing part followed component by component, "." and ".." applied, a missing tail
// appended as written. Throws fs::filesystem_error (ELOOP) for a loop of links. With `cache`, each
// path is looked up at most once per cache.
fs::path resolve_path(const fs::path& path, LinkCache* cache = nullptr);
// True when resolved `path` equals resolved `root` or lies below it (whole components).
bool is_inside(const fs::path& resolved_path, const fs::path& resolved_root);

// The project side of one operation: the resolved root, the places the tools may not touch, and
// the link cache that every path check of the operation shares.
class ProjectPaths {
 public:
  // Never throws: a root that cannot be resolved makes every check refuse (with its reason).
  explicit ProjectPaths(const fs::path& project_root);
  // As _validate_project_filepath (the same warning on refusal).
  std::optional<std::pair<std::string, fs::path>> validate(const std::string& relative_filepath);
  // As is_protected_project_path for a path inside this project.
  bool is_protected(const fs::path& resolved_path);
  fs::path resolve(const fs::path& p) { return resolve_path(p, &links_); }
  LinkCache& links() { return links_; }
  const fs::path& root() const { return root_; }

 private:
  LinkCache links_;
  fs::path root_, git_dir_, zemble_dir_;
  std::string root_error_;
};

// The checkpoints root of a project: <root>/<ZEMBLE_DIR>/checkpoints.
fs::path checkpoints_root(const fs::path& project_root);

// True when `checkpoint_path` resolves inside the resolved project root; else WARNING, false.
bool _validate_checkpoint_location(const fs::path& checkpoint_path, const fs::path& project_root);
// The location check plus: `dir` is an existing directory (no log for that part).
bool _validate_checkpoint_directory(const fs::path& dir, const fs::path& project_root);

// The file in a checkpoint folder naming the process that opened it ("<pid>\n"). The process
// removes it when it exits normally; a marker whose process is gone means an interrupted run.
inline constexpr const char* CHECKPOINT_OWNER_FILE = "owner_pid";
// Writes this process's marker into `checkpoint_dir`. Throws fs::filesystem_error.
void write_owner_marker(const fs::path& checkpoint_dir);
// The pid in `checkpoint_dir`'s marker; nullopt when there is none or it cannot be read.
std::optional<long> read_owner_marker(const fs::path& checkpoint_dir);

// The compact manifest line of one entry, without its LF; pure ASCII. A path that is not valid
// UTF-8 also gets a "filepath_hex" member holding its bytes, which the readers below put back
// into "filepath" ("filepath" itself then shows U+FFFD for the invalid bytes).
std::string manifest_line(const std::string& relative_filepath, bool is_new);
// Appends `lines` (whole LF-ended manifest lines) with a single write, creating the file when
// missing. Throws fs::filesystem_error.
void append_manifest_lines(const fs::path& manifest_path, const std::string& lines);
// Appends one entry with a single write (file created when missing). Throws fs::filesystem_error.
void _append_manifest_entry(const fs::path& manifest_path, const std::string& relative_filepath,
                            bool is_new);
// Entries in file order; [] when there is no regular file. An unreadable file logs an ERROR and
// gives []. Lines that are not JSON (or not UTF-8) are logged and skipped, non-object values
// skipped silently.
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

// The files folder of one checkpoint during one operation: resolved once, its subfolders made once.
class CheckpointFiles {
 public:
  // `dir` must have passed _validate_checkpoint_directory. Throws fs::filesystem_error.
  CheckpointFiles(ProjectPaths& project, const fs::path& dir);
  // Copies resolved project file `source` (a regular file) to <dir>/<normalized>. Returns false
  // after logging when the destination is unsafe or the copy fails.
  bool save(const std::string& normalized, const fs::path& source, bool keep_existing);
  const fs::path& dir() const { return dir_; }

 private:
  ProjectPaths& project_;
  fs::path dir_;
};

// Makes `dir` and its missing parents, asking `cache` before the file system. Throws
// fs::filesystem_error.
void make_folders(const fs::path& dir, LinkCache& cache);

// Copies `src` over `dst` with its mode and times (dst replaced). Throws fs::filesystem_error.
void copy_with_metadata(const fs::path& src, const fs::path& dst);

// A regular file (links followed) stands at `p`. Never throws.
bool is_regular_file_at(const fs::path& p);

}  // namespace zemble::checkpoints_detail
