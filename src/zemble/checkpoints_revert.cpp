// Reverting to the active checkpoint and the start-up clean-up of old checkpoints.
//
// A revert is driven by the saved copies (every file under files/ goes back) and by the manifest's
// new-file entries (deleted). Unlike a silent best effort, any file that cannot be deleted, inspected
// or restored makes the whole revert report failure: the caller must not start the next attempt
// believing the project is back where it was.
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "zemble/checkpoints.hpp"
#include "zemble/checkpoints_store.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/state.hpp"

namespace zemble {

namespace fs = std::filesystem;
using namespace checkpoints_detail;

namespace checkpoints_detail {
std::set<std::string>& opened_checkpoints();

std::optional<fs::path> _validate_checkpoint_source(const fs::path& checkpoint_files_dir, const fs::path& source_path) {
  std::string error;
  try {
    const fs::path dir = resolve_path(checkpoint_files_dir);
    const fs::path source = resolve_path(source_path);
    if (is_inside(source, dir)) return source;
    error = "'" + source.string() + "' is not inside '" + dir.string() + "'";
  } catch (const fs::filesystem_error& e) {
    error = e.what();
  }
  log_warning("Skipping unsafe checkpoint source '" + source_path.string() + "': " + error);
  return std::nullopt;
}

// Returns false when a file failed (logged at ERROR).
bool _delete_new_manifest_files(const std::vector<Json>& entries, const fs::path& project_root) {
  bool ok = true;
  for (const auto& entry : entries) {
    auto fp = entry.find("filepath");
    auto is_new = entry.find("is_new");
    if (is_new == entry.end() || !is_new->is_boolean() || !is_new->get<bool>()) continue;
    if (fp == entry.end() || !fp->is_string()) continue;
    const auto checked = _validate_project_filepath(project_root, fp->get<std::string>());
    if (!checked) continue;
    const auto& [relative, absolute] = *checked;
    if (is_protected_project_path(project_root, absolute)) continue;
    try {
      if (fs::is_regular_file(absolute)) {
        fs::remove(absolute);
        log_info("Deleted new file '" + relative + "' during reversion.");
      }
    } catch (const fs::filesystem_error& e) {
      log_error("Unable to delete new file '" + relative + "': " + e.what());
      ok = false;
    }
  }
  return ok;
}

// Returns false when the copy failed (logged at ERROR); refused paths are skipped, not failures.
bool _restore_checkpoint_file(const fs::path& item, const fs::path& checkpoint_files_dir, const fs::path& project_root) {
  const fs::path rel = item.lexically_relative(checkpoint_files_dir);
  if (rel.empty() || *rel.begin() == "..") {
    log_warning("Skipping unsafe checkpoint source '" + item.string() + "': not inside '" +
                checkpoint_files_dir.string() + "'");
    return true;
  }
  const std::string relative = rel.generic_string();
  const auto source = _validate_checkpoint_source(checkpoint_files_dir, item);
  if (!source) return true;
  const auto dest = _validate_project_filepath(project_root, relative);
  if (!dest) return true;
  if (is_protected_project_path(project_root, dest->second)) return true;
  std::error_code ec;
  const auto st = fs::status(*source, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    log_error("Unable to inspect checkpoint source '" + item.string() + "': " + ec.message());
    return false;
  }
  if (!fs::is_regular_file(st)) return true;
  try {
    fs::create_directories(dest->second.parent_path());
    copy_with_metadata(*source, dest->second);
    log_info("Restored '" + dest->first + "' from checkpoint.");
    return true;
  } catch (const std::exception& e) {
    log_error("Unable to restore '" + dest->first + "': " + e.what());
    return false;
  }
}

}  // namespace checkpoints_detail

namespace {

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
    ok = _delete_new_manifest_files(entries, root) && ok;
    if (has_files_dir) {
      std::vector<fs::path> items;
      for (fs::recursive_directory_iterator it(files_dir), end; it != end; ++it) items.push_back(it->path());
      for (const auto& item : items) ok = _restore_checkpoint_file(item, files_dir, root) && ok;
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
      const auto& keep = opened_checkpoints();
      std::vector<fs::path> doomed;
      bool keeps_any = false;
      std::error_code ec;
      for (fs::directory_iterator it(cp_root, ec), end; !ec && it != end; it.increment(ec)) {
        if (keep.count(it->path().string())) {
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
    log_info("Completed checkpoints cleanup");
  } catch (const std::exception& e) {
    log_error(std::string("Unexpected error during checkpoint cleanup: ") + e.what());
  } catch (...) {
    log_error("Unexpected error during checkpoint cleanup: unknown error");
  }
}

}  // namespace zemble
