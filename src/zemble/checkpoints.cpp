// Opening checkpoints, saving files into the active one and counting changes.
//
// One recursive lock serialises every checkpoint operation: the file tools run on worker threads
// while the goal driver opens checkpoints and the call layer reverts, and all of them read and
// write the issue's checkpoint keys. Holding it across id choice and rename also guarantees that
// two openings in this process never take the same id.
#include "zemble/checkpoints.hpp"

#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <thread>
#include <unordered_set>

#include "zemble/checkpoints_store.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/state.hpp"

namespace zemble {

namespace fs = std::filesystem;
using namespace checkpoints_detail;

namespace checkpoints_detail {

// Checkpoint directories opened by this run, with the process that opened each (a forked child
// shares the map). A normal exit takes the owner markers away, so that only a run that was killed
// or crashed leaves them behind.
struct RunCheckpoints {
  std::map<std::string, pid_t> dirs;
  ~RunCheckpoints() {
    const pid_t self = ::getpid();
    for (const auto& [dir, pid] : dirs) {
      if (pid == self) ::unlink((fs::path(dir) / CHECKPOINT_OWNER_FILE).c_str());
    }
  }
};

std::map<std::string, pid_t>& opened_checkpoints() {
  static RunCheckpoints run;
  return run.dirs;
}

}  // namespace checkpoints_detail

namespace {

std::recursive_mutex& state_mutex() {
  static std::recursive_mutex m;
  return m;
}

// "%Y-%m-%d_%H.%M.%S" plus hundredths of a second, local time.
std::string format_checkpoint_id() {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  struct tm local;
  ::localtime_r(&tv.tv_sec, &local);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d_%02d.%02d.%02d.%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 10000));
  return buf;
}

// The issue's active checkpoint id; any false value or error reads as none.
std::optional<std::string> read_checkpoint_id() {
  try {
    const Json& issue = get_workflow_state().issue;
    if (!issue.is_object()) return std::nullopt;
    auto it = issue.find("checkpoint_id");
    if (it == issue.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

long long stored_count(const Json& issue) {
  auto it = issue.find(LINE_CHANGE_COUNT_KEY);
  if (it == issue.end() || !it->is_number()) return 0;
  return it->get<long long>();
}

std::vector<std::string> modified_files_of(const Json& issue) {
  std::vector<std::string> out;
  auto it = issue.find("modified_files");
  if (it == issue.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

fs::path project_root_or_cwd() {
  try {
    const fs::path root = get_project_state().project_root;
    if (!root.empty()) return root;
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception&) {
  }
  return fs::current_path();
}

std::string choose_checkpoint_id(const fs::path& root) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string id = format_checkpoint_id();
    std::error_code ec;
    const bool taken = fs::exists(fs::symlink_status(root / id, ec)) || opened_checkpoints().count((root / id).string()) > 0;
    if (!taken) return id;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw ZembleError("Could not generate a unique checkpoint id");
}

void build_empty_checkpoint(const fs::path& tmp) {
  try {
    std::error_code ec;
    const auto st = fs::symlink_status(tmp, ec);
    if (fs::exists(st)) {
      if (fs::is_symlink(st) || !fs::is_directory(st)) {
        throw fs::filesystem_error("cannot remove: not a directory", tmp, std::make_error_code(std::errc::not_a_directory));
      }
      fs::remove_all(tmp);
    }
    if (!fs::create_directory(tmp)) {
      throw fs::filesystem_error("directory already exists", tmp, std::make_error_code(std::errc::file_exists));
    }
    fs::create_directory(tmp / CHECKPOINT_FILES_DIR);
    write_owner_marker(tmp);
    std::FILE* f = std::fopen((tmp / CHECKPOINT_MANIFEST_FILE).c_str(), "wb");
    if (!f) {
      throw fs::filesystem_error("cannot create manifest", tmp / CHECKPOINT_MANIFEST_FILE,
                                 std::error_code(errno, std::generic_category()));
    }
    std::fclose(f);
  } catch (const std::exception& e) {
    log_error("Failed to create temporary checkpoint directory " + tmp.string() + ": " + e.what());
    throw;
  }
}

void move_into_place(const fs::path& tmp, const fs::path& final_path) {
  std::error_code ec;
  fs::rename(tmp, final_path, ec);
  if (!ec) return;
  log_error("Failed to rename temporary checkpoint '" + tmp.string() + "' to '" + final_path.string() +
            "': " + ec.message());
  std::error_code cleanup_ec;
  if (fs::exists(fs::symlink_status(tmp, cleanup_ec))) {
    fs::remove_all(tmp, cleanup_ec);
    if (cleanup_ec) {
      log_error("Failed to clean up temporary checkpoint directory '" + tmp.string() + "': " + cleanup_ec.message());
    }
  }
  throw fs::filesystem_error("cannot rename temporary checkpoint", tmp, final_path, ec);
}

// Files of .git and of zemble's own folder are never saved or recorded: a new-file entry there
// would let a revert delete the checkpoint's own manifest or the repository's files.
bool refuse_protected(ProjectPaths& project, const std::string& given, const fs::path& absolute) {
  if (!project.is_protected(absolute)) return false;
  log_warning("Skipping unsafe checkpoint path '" + given + "': the path lies in a protected folder");
  return true;
}

void create_automatic_checkpoint_if_due(Json& issue) {
  if (stored_count(issue) < env::AUTO_CHECKPOINT_THRESHOLD) return;
  try {
    create_new_checkpoint(modified_files_of(issue));
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    log_error(std::string("Unable to create automatic code checkpoint\n") + e.what());
  }
}

}  // namespace

std::unique_lock<std::recursive_mutex> lock_checkpoint_state() {
  return std::unique_lock<std::recursive_mutex>(state_mutex());
}

std::string create_new_checkpoint(const std::vector<std::string>& files_to_save) {
  auto lock = lock_checkpoint_state();
  const std::vector<std::string> files = _unique_filepaths(files_to_save);
  const fs::path root = project_root_or_cwd();
  const fs::path cp_root = checkpoints_root(root);
  fs::create_directories(cp_root);

  const std::string id = choose_checkpoint_id(cp_root);
  const fs::path tmp = cp_root / (id + ".tmp");
  const fs::path final_path = cp_root / id;
  build_empty_checkpoint(tmp);

  // One path context for the whole opening: each folder is looked up once, however many files
  // lie in it.
  ProjectPaths project(root);
  const fs::path files_dir = tmp / CHECKPOINT_FILES_DIR;
  const bool files_dir_ok = _validate_checkpoint_directory(files_dir, root);
  std::optional<CheckpointFiles> saved;
  if (files_dir_ok) saved.emplace(project, files_dir);
  std::string manifest_text;
  std::unordered_set<std::string> handled;
  int copied = 0;
  for (const auto& path : files) {
    const auto checked = project.validate(path);
    if (!checked) continue;
    const auto& [normalized, absolute] = *checked;
    if (refuse_protected(project, path, absolute)) continue;
    if (!handled.insert(normalized).second) continue;
    if (project.links().lookup(absolute).type == S_IFREG) {
      // An unusable files folder is reported for each file it turns away.
      if (!saved) {
        _validate_checkpoint_directory(files_dir, root);
        continue;
      }
      if (saved->save(normalized, absolute, /*keep_existing=*/false)) {
        manifest_text += manifest_line(normalized, false) + "\n";
        ++copied;
      }
    } else {
      manifest_text += manifest_line(normalized, true) + "\n";
    }
  }
  append_manifest_lines(tmp / CHECKPOINT_MANIFEST_FILE, manifest_text);

  move_into_place(tmp, final_path);
  opened_checkpoints()[final_path.string()] = ::getpid();

  try {
    Json& issue = get_workflow_state().issue;
    issue["checkpoint_id"] = id;
    issue[LINE_CHANGE_COUNT_KEY] = 0;
  } catch (const std::exception& e) {
    log_error("Failed to update app.issue['checkpoint_id'] to '" + id + "': " + e.what());
    throw;
  }
  log_info("Created new checkpoint '" + id + "' at '" + final_path.string() + "' (copied " +
           std::to_string(copied) + " files).");
  return id;
}

void add_file_to_checkpoint(const std::string& relative_filepath) {
  auto lock = lock_checkpoint_state();
  const fs::path root = get_project_state().project_root;
  const auto id = read_checkpoint_id();
  if (!id) {
    log_warning("Cannot create checkpoint for " + relative_filepath + ": 'checkpoint_id' not found in app.issue.");
    return;
  }
  ProjectPaths project(root);
  const auto checked = project.validate(relative_filepath);
  if (!checked) return;
  const auto& [normalized, absolute] = *checked;
  if (refuse_protected(project, relative_filepath, absolute)) return;
  const bool existed = is_regular_file_at(absolute);

  const fs::path cp_dir = checkpoints_root(root) / *id;
  const fs::path files_dir = cp_dir / CHECKPOINT_FILES_DIR;
  if (!_validate_checkpoint_location(cp_dir, root) || !_validate_checkpoint_location(files_dir, root)) return;
  try {
    if (fs::create_directories(cp_dir)) {
      // Made again after it vanished: it is this run's now.
      write_owner_marker(cp_dir);
      opened_checkpoints()[cp_dir.string()] = ::getpid();
    }
    fs::create_directories(files_dir);
    const fs::path manifest = cp_dir / CHECKPOINT_MANIFEST_FILE;
    if (_manifest_contains_filepath(_read_manifest_entries(manifest), normalized)) {
      log_info("Checkpoint entry for '" + normalized + "' already exists. Skipping.");
      return;
    }
    // A saved copy whose entry was lost (a damaged manifest line) is still the original: keep it
    // and record it again instead of saving the file as it is now.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(files_dir / normalized, ec))) {
      log_info("Checkpoint entry for '" + normalized + "' already exists. Skipping.");
      _append_manifest_entry(manifest, normalized, false);
      return;
    }
    if (existed) {
      if (!_copy_file_to_checkpoint(root, files_dir, normalized, /*keep_existing=*/true)) return;
      log_info("Created checkpoint copy for '" + normalized + "'.");
    }
    _append_manifest_entry(manifest, normalized, !existed);
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    log_error("Error creating checkpoint for '" + normalized + "' (checkpoint_id: " + *id + "): " + e.what());
  }
}

void record_file_change(const std::string& relative_filepath, std::string_view before_contents,
                        std::string_view after_contents) {
  auto lock = lock_checkpoint_state();
  Json& issue = get_workflow_state().issue;
  Json& files = issue["modified_files"];
  if (files.is_null()) files = Json::array();
  bool present = false;
  for (const auto& v : files) present = present || (v.is_string() && v.get_ref<const std::string&>() == relative_filepath);
  if (!present) files.push_back(relative_filepath);

  if (!read_checkpoint_id()) return;
  const std::size_t changed = calculate_line_changes(before_contents, after_contents);
  if (changed == 0) return;
  issue[LINE_CHANGE_COUNT_KEY] = stored_count(issue) + static_cast<long long>(changed);
  create_automatic_checkpoint_if_due(issue);
}

std::optional<std::string> current_checkpoint_id() {
  auto lock = lock_checkpoint_state();
  return read_checkpoint_id();
}

std::vector<std::string> modified_files() {
  auto lock = lock_checkpoint_state();
  return modified_files_of(get_workflow_state().issue);
}

long long line_change_count() {
  auto lock = lock_checkpoint_state();
  const Json& issue = get_workflow_state().issue;
  return issue.is_object() ? stored_count(issue) : 0;
}

}  // namespace zemble
