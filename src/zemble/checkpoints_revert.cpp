// Reverting to the active checkpoint and the start-up clean-up of old checkpoints.
//
// A revert is driven by the saved copies (every file under files/ goes back) and by the manifest's
// new-file entries (deleted). Unlike a silent best effort, any file that cannot be deleted, inspected
// or restored makes the whole revert report failure: the caller must not start the next attempt
// believing the project is back where it was.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <cerrno>
#include <fstream>
#include <map>

#include "zemble/checkpoints.hpp"
#include "zemble/checkpoints_store.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/state.hpp"
#include "zemble/support/atomic_file.hpp"

namespace zemble {

namespace fs = std::filesystem;
using namespace checkpoints_detail;

namespace checkpoints_detail {
std::map<std::string, pid_t>& opened_checkpoints();

namespace {

// Returns false when a file failed (logged at ERROR).
bool delete_new_files(const std::vector<Json>& entries, ProjectPaths& project) {
  bool ok = true;
  for (const auto& entry : entries) {
    auto fp = entry.find("filepath");
    auto is_new = entry.find("is_new");
    if (is_new == entry.end() || !is_new->is_boolean() || !is_new->get<bool>()) continue;
    if (fp == entry.end() || !fp->is_string()) continue;
    const auto checked = project.validate(fp->get<std::string>());
    if (!checked) continue;
    const auto& [relative, absolute] = *checked;
    if (project.is_protected(absolute)) continue;
    if (project.links().lookup(absolute).type != S_IFREG) continue;
    if (::unlink(absolute.c_str()) == 0) {
      project.links().made(absolute, 0);
      log_info("Deleted new file '" + relative + "' during reversion.");
    } else if (errno != ENOENT) {
      log_error("Unable to delete new file '" + relative + "': " +
                fs::filesystem_error("cannot remove", absolute, std::error_code(errno, std::generic_category())).what());
      ok = false;
    }
  }
  return ok;
}

// The saved copies' side of one revert: the files folder resolved once.
struct SavedCopies {
  LinkCache links;
  fs::path given_dir, dir;
};

// Resolves the files folder into `saved`; false after the warning (naming `item`) when it cannot.
bool open_saved_copies(SavedCopies& saved, const fs::path& files_dir, const fs::path& item) {
  saved.given_dir = files_dir;
  try {
    saved.dir = resolve_path(files_dir, &saved.links);
    return true;
  } catch (const fs::filesystem_error& e) {
    log_warning("Skipping unsafe checkpoint source '" + item.string() + "': " + e.what());
    return false;
  }
}

std::optional<fs::path> validate_source(SavedCopies& saved, const fs::path& source_path) {
  std::string error;
  try {
    const fs::path source = resolve_path(source_path, &saved.links);
    if (is_inside(source, saved.dir)) return source;
    error = "'" + source.string() + "' is not inside '" + saved.dir.string() + "'";
  } catch (const fs::filesystem_error& e) {
    error = e.what();
  }
  log_warning("Skipping unsafe checkpoint source '" + source_path.string() + "': " + error);
  return std::nullopt;
}

// Returns false when the copy failed (logged at ERROR); refused paths are skipped, not failures.
bool restore_file(const fs::path& item, SavedCopies& saved, ProjectPaths& project) {
  const fs::path rel = item.lexically_relative(saved.given_dir);
  if (rel.empty() || *rel.begin() == "..") {
    log_warning("Skipping unsafe checkpoint source '" + item.string() + "': not inside '" +
                saved.given_dir.string() + "'");
    return true;
  }
  const auto source = validate_source(saved, item);
  if (!source) return true;
  const auto dest = project.validate(rel.generic_string());
  if (!dest) return true;
  if (project.is_protected(dest->second)) return true;
  if (saved.links.lookup(*source).type != S_IFREG) return true;
  try {
    make_folders(dest->second.parent_path(), project.links());
    copy_with_metadata(*source, dest->second);
    project.links().made(dest->second, S_IFREG);
    log_info("Restored '" + dest->first + "' from checkpoint.");
    return true;
  } catch (const std::exception& e) {
    log_error("Unable to restore '" + dest->first + "': " + e.what());
    return false;
  }
}

}  // namespace

std::optional<fs::path> _validate_checkpoint_source(const fs::path& checkpoint_files_dir, const fs::path& source_path) {
  SavedCopies saved;
  if (!open_saved_copies(saved, checkpoint_files_dir, source_path)) return std::nullopt;
  return validate_source(saved, source_path);
}

bool _delete_new_manifest_files(const std::vector<Json>& entries, const fs::path& project_root) {
  ProjectPaths project(project_root);
  return delete_new_files(entries, project);
}

bool _restore_checkpoint_file(const fs::path& item, const fs::path& checkpoint_files_dir, const fs::path& project_root) {
  ProjectPaths project(project_root);
  SavedCopies saved;
  if (!open_saved_copies(saved, checkpoint_files_dir, item)) return true;
  return restore_file(item, saved, project);
}

}  // namespace checkpoints_detail

namespace {

bool same_content(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  char ba[65536], bb[65536];
  while (fa && fb) {
    fa.read(ba, sizeof ba);
    fb.read(bb, sizeof bb);
    if (fa.gcount() != fb.gcount() || std::memcmp(ba, bb, static_cast<std::size_t>(fa.gcount())) != 0) return false;
  }
  return fa.eof() && fb.eof();
}

// The first saved copy of `checkpoint` that differs from the project's file (or whose project file
// is gone): the only copy left of what the file was.
std::optional<std::string> only_copy_in(const fs::path& checkpoint, const fs::path& project_root) {
  const fs::path files = checkpoint / CHECKPOINT_FILES_DIR;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(files, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const fs::path rel = it->path().lexically_relative(files);
    if (!same_content(it->path(), project_root / rel)) return rel.generic_string();
  }
  return std::nullopt;
}

// Whether the clean-up must leave an earlier run's checkpoint: its run is still going (another
// zemble in this project), or it was interrupted and the checkpoint holds the only copy of a file
// as it was before that run changed it.
bool must_keep(const fs::path& checkpoint, const fs::path& project_root) {
  const auto owner = read_owner_marker(checkpoint);
  if (!owner) return false;  // released by a normal exit
  const auto pid = static_cast<pid_t>(*owner);
  if (pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM)) return true;
  const std::string name = checkpoint.filename().string();
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) return false;  // never active
  if (const auto rel = only_copy_in(checkpoint, project_root)) {
    log_warning("Keeping checkpoint '" + checkpoint.string() + "' of an interrupted run: it holds the only copy of '" +
                *rel + "' as it was before that run changed it");
    return true;
  }
  return false;
}

// Deletes `p` and everything below it, ignoring every error; never follows a link.
void remove_tree_quietly(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
    for (const auto& c : children) remove_tree_quietly(c);
    ::rmdir(p.c_str());
  } else {
    ::unlink(p.c_str());
  }
}

}  // namespace

bool revert_to_checkpoint() {
  auto lock = lock_checkpoint_state();
  const fs::path root = get_project_state().project_root;
  const auto id = current_checkpoint_id();
  if (!id) {
    log_warning("Cannot revert to checkpoint: 'checkpoint_id' not found in app.issue.");
    return false;
  }
  const fs::path cp_dir = checkpoints_root(root) / *id;
  if (!_validate_checkpoint_location(cp_dir, root)) return false;
  std::error_code ec;
  if (!fs::is_directory(cp_dir, ec)) {
    log_info("No checkpoint directory found for checkpoint_id '" + *id + "' at '" + cp_dir.string() +
             "'. No reversion performed.");
    return false;
  }
  log_info("Reverting to checkpoint for checkpoint_id '" + *id + "' from '" + cp_dir.string() + "'");
  if (!_validate_checkpoint_directory(cp_dir, root)) return false;
  const fs::path files_dir = cp_dir / CHECKPOINT_FILES_DIR;
  if (!_validate_checkpoint_location(files_dir, root)) return false;
  const bool has_files_dir = fs::exists(fs::symlink_status(files_dir, ec));
  if (has_files_dir && !_validate_checkpoint_directory(files_dir, root)) return false;

  bool ok = true;
  const fs::path manifest = cp_dir / CHECKPOINT_MANIFEST_FILE;
  std::vector<Json> entries;
  try {
    entries = read_manifest_entries_strict(manifest);
  } catch (const std::exception& e) {
    // Without the whole manifest some new files may stay: still restore, but report failure.
    log_error("Unable to read checkpoint manifest '" + manifest.string() + "': " + e.what());
    ok = false;
    try {
      entries = _read_manifest_entries(manifest);
    } catch (const std::exception&) {
    }
  }

  try {
    // One path context for the whole revert: each folder is looked up once.
    ProjectPaths project(root);
    ok = delete_new_files(entries, project) && ok;
    if (has_files_dir) {
      SavedCopies saved;
      if (!open_saved_copies(saved, files_dir, files_dir)) return false;
      std::vector<fs::path> items;
      for (fs::recursive_directory_iterator it(files_dir), end; it != end; ++it) {
        if (it->is_symlink() || !it->is_directory()) items.push_back(it->path());
      }
      for (const auto& item : items) ok = restore_file(item, saved, project) && ok;
    }
  } catch (const fs::filesystem_error& e) {
    log_error("Error during reversion to checkpoint for checkpoint_id '" + *id + "': " + e.what());
    return false;
  }
  if (!ok) {
    log_error("Reversion to checkpoint for checkpoint_id '" + *id +
              "' failed for some files; the project is only partly reverted.");
    return false;
  }
  get_workflow_state().issue[LINE_CHANGE_COUNT_KEY] = 0;
  log_info("Successfully reverted codebase to checkpoint for checkpoint_id '" + *id + "'.");
  return true;
}

Awaitable<bool> revert_to_checkpoint_in_worker() {
  co_return co_await run_in_worker([] { return revert_to_checkpoint(); });
}

void cleanup_checkpoints_on_startup() {
  try {
    // Held for the whole clean-up so a checkpoint opened right after launch is never half-deleted.
    auto lock = lock_checkpoint_state();
    fs::path root;
    try {
      root = get_project_state().project_root;
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception&) {
    }
    if (root.empty()) root = fs::current_path();
    const fs::path cp_root = checkpoints_root(root);
    struct stat st;
    if (::lstat(cp_root.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      const auto& mine = opened_checkpoints();
      std::vector<fs::path> doomed;
      bool keeps_any = false;
      std::error_code ec;
      for (fs::directory_iterator it(cp_root, ec), end; !ec && it != end; it.increment(ec)) {
        if (mine.count(it->path().string()) || must_keep(it->path(), root)) {
          keeps_any = true;
        } else {
          doomed.push_back(it->path());
        }
      }
      if (keeps_any) {
        for (const auto& p : doomed) remove_tree_quietly(p);
      } else {
        remove_tree_quietly(cp_root);
      }
    }
    // Temporary files of writes that a killed run never finished.
    remove_stale_temp_files(root);
    remove_stale_temp_files(root / env::ZEMBLE_DIR);
    log_info("Completed checkpoints cleanup");
  } catch (const std::exception& e) {
    log_error(std::string("Unexpected error during checkpoint cleanup: ") + e.what());
  } catch (...) {
    log_error("Unexpected error during checkpoint cleanup: unknown error");
  }
}

}  // namespace zemble
