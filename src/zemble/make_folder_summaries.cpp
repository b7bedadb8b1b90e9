// Folder summaries: the folder tree derived from the file list, the bottom-up first stage, the
// final sweep for folders still without a summary, and the clean-up of rows of vanished folders.
#include "zemble/make_folder_summaries.hpp"

#include <algorithm>
#include <chrono>
#include <sstream>

#include "zemble/env.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"

namespace zemble {
namespace folder_summaries {

namespace {

// Elapsed seconds for the timing logs, on a monotonic clock.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Splits on '/', dropping empty parts and ".": "./src//a/./b.py" gives ["src", "a", "b.py"]; ".."
// is kept as a part.
std::vector<std::string> components(const std::string& text) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, '/'))
    if (!part.empty() && part != ".") out.push_back(part);
  return out;
}

}  // namespace

// Canonical folder form: "./src//a/" gives "src/a"; "", "." and "/" all give the root ".".
Folder _to_folder(const std::string& text) {
  std::string out;
  for (const auto& c : components(text)) out += (out.empty() ? "" : "/") + c;
  return out.empty() ? "." : out;
}

// Expects canonical input: "src/a" gives "src", "src" gives ".".
Folder _parent(const Folder& folder) {
  const auto slash = folder.rfind('/');
  return slash == std::string::npos ? "." : folder.substr(0, slash);
}

// Plain lexicographic order, which puts a folder before its subfolders ("src" < "src/a").
std::vector<std::string> _sort_folders(std::vector<Folder> folders) {
  std::sort(folders.begin(), folders.end());
  return folders;
}

// Each file is listed, as given, under its canonical parent, and every ancestor except "." is
// added; "src/a/b.py" yields files["src/a"] and folders {".", "src", "src/a"}, while a root file
// adds only to files["."].
std::pair<std::set<Folder>, FolderFiles> _collect_folder_data(
    const std::vector<std::string>& project_files) {
  std::set<Folder> paths{"."};
  FolderFiles files;
  for (const auto& entry : project_files) {
    Folder parent = _parent(_to_folder(entry));
    files[parent].push_back(entry);
    for (Folder f = parent; f != "."; f = _parent(f)) paths.insert(f);
  }
  return {std::move(paths), std::move(files)};
}

// Every non-root folder is listed under its parent; iterating the set makes each child list sorted
// and free of duplicates.
FolderChildren _build_folder_children(const std::set<Folder>& folder_paths) {
  FolderChildren children;
  for (const auto& f : folder_paths)
    if (f != ".") children[_parent(f)].push_back(f);
  return children;
}

// "." is 0, "src" is 1, "src/a" is 2.
int _folder_depth(const Folder& folder) {
  return folder == "." ? 0 : static_cast<int>(std::count(folder.begin(), folder.end(), '/')) + 1;
}

// Row key form: "src/a" becomes "src/a/"; the root has no key and gives nullopt.
std::optional<std::string> _normalize_rel_path_for_db(const std::string& path) {
  Folder f = _to_folder(path);
  if (f == ".") return std::nullopt;
  return f + "/";
}

// The root appears as "./" in logs and as the key handed to the summary helpers.
std::string _format_folder_path(const std::string& folder) {
  return _normalize_rel_path_for_db(folder).value_or("./");
}

// symlink_status does not follow the link. A missing path or a non-directory component counts as
// no link; other errors throw.
bool _is_symlink_folder(const std::filesystem::path& project_root, const Folder& folder) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(project_root / folder, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
      return false;
    throw std::filesystem::filesystem_error("symlink_status", project_root / folder, ec);
  }
  return std::filesystem::is_symlink(status);
}

// Empty means no direct files and no child folders, whether the folder is absent from a map or
// mapped to an empty list.
bool _folder_is_empty(const Folder& folder, const FolderFiles& files,
                      const FolderChildren& children) {
  auto f = files.find(folder);
  auto c = children.find(folder);
  return (f == files.end() || f->second.empty()) && (c == children.end() || c->second.empty());
}

// With neither list given, every folder is affected (a full run). Otherwise every ancestor of a
// changed file that still exists is taken, "." included: new "src/a/b.py" gives {".", "src",
// "src/a"}.
std::set<Folder> _affected_ancestor_folders(
    const std::optional<std::vector<std::string>>& new_files,
    const std::optional<std::vector<std::string>>& deleted_files,
    const std::set<Folder>& folder_paths) {
  if (!new_files && !deleted_files) return folder_paths;
  std::set<std::string> all;
  if (new_files) all.insert(new_files->begin(), new_files->end());
  if (deleted_files) all.insert(deleted_files->begin(), deleted_files->end());
  std::set<Folder> out;
  for (const auto& file : all) {
    Folder f = _to_folder(file);
    do {
      f = _parent(f);
      if (folder_paths.contains(f)) out.insert(f);
    } while (f != ".");
  }
  return out;
}

namespace {

// The shared state of one run's first stage.
struct Stage1 {
  // The references are borrowed from run_body's frame, which outlives every await of the stage.
  // known holds row keys with a summary (symlinks are added so they are skipped), in_progress the
  // folders on the current recursion path, updated the keys written this run, which parents read.
  std::filesystem::path project_root;
  const FolderChildren& children;
  const FolderFiles& files;
  DB& db;
  Semaphore& semaphore;
  std::set<std::string>& known;
  std::set<Folder> in_progress;
  const std::optional<std::vector<std::string>>& new_files;
  const std::optional<std::vector<std::string>>& deleted_files;
  std::set<std::string>& updated;
};

Awaitable<bool> ensure_folder_summary(Stage1& s, const Folder& folder);

// Children go in sorted order and known ones are skipped; one failing child fails the parent, so a
// parent is never summarised before all its children have summaries.
Awaitable<bool> ensure_required_children(Stage1& s, const std::string& parent_rel,
                                         std::vector<Folder> children) {
  for (const auto& child : _sort_folders(std::move(children))) {
    const std::string key = _format_folder_path(child);
    if (s.known.contains(key)) continue;
    if (_is_symlink_folder(s.project_root, child)) {
      logger::root_log()->info("Stage 1 ignoring symlink child {} for {}", key, parent_rel);
      s.known.insert(key);
      continue;
    }
    if (!co_await ensure_folder_summary(s, child)) {
      logger::root_log()->info("Stage 1 failed to generate {} required for {}", key, parent_rel);
      co_return false;
    }
  }
  co_return true;
}

// The listed files whose parent folder is `folder`.
std::vector<std::string> direct_files(const std::optional<std::vector<std::string>>& list,
                                      const Folder& folder) {
  std::vector<std::string> out;
  if (!list) return out;
  for (const auto& p : *list)
    if (_parent(_to_folder(p)) == folder) out.push_back(p);
  return out;
}

// Order: children first, then a placeholder for an empty folder, then, on an incremental run with
// an existing row, a decision whether to regenerate, and finally generation with backoff.
Awaitable<bool> ensure_folder_body(Stage1& s, const Folder& folder, const std::string& folder_rel) {
  auto kids = s.children.find(folder);
  std::vector<Folder> children = kids == s.children.end() ? std::vector<Folder>{} : kids->second;
  if (!co_await ensure_required_children(s, folder_rel, std::move(children))) {
    logger::root_log()->info("Stage 1 skipping {} because child generation failed", folder_rel);
    co_return false;
  }
  if (_folder_is_empty(folder, s.files, s.children)) {
    co_await _upsert_folder_summary(s.db, folder_rel, EMPTY_FOLDER_SUMMARY);
    s.known.insert(folder_rel);
    s.updated.insert(folder_rel);
    co_return true;
  }
  // Applies only when new_files is given and the folder already has a row; a full run regenerates
  // every known folder.
  if (s.known.contains(folder_rel) && s.new_files) {
    std::vector<std::string> modified = direct_files(s.new_files, folder);
    std::vector<std::string> deleted = direct_files(s.deleted_files, folder);
    std::vector<std::string> updated_subs;
    if (kids != s.children.end())
      for (const auto& child : kids->second)
        if (s.updated.contains(_format_folder_path(child)))
          updated_subs.push_back(_format_folder_path(child));
    // Nothing changed directly and no child was rewritten, so the existing summary stands without
    // a model call.
    if (modified.empty() && deleted.empty() && updated_subs.empty()) {
      logger::root_log()->info("Stage 1 skipping {}: no direct changes and no updated subfolders",
                               folder_rel);
      co_return true;
    }
    const bool regen = co_await _should_regenerate_folder_summary(
        folder_rel, std::move(modified), std::move(deleted), std::move(updated_subs), s.db,
        s.semaphore);
    if (!regen) {
      logger::root_log()->info("Stage 1 skipping {}: LLM decided update is not necessary",
                               folder_rel);
      co_return true;
    }
  }
  if (!co_await _attempt_summary_with_backoff(folder_rel, folder, s.files, s.children, s.db,
                                              s.semaphore))
    co_return false;
  s.known.insert(folder_rel);
  s.updated.insert(folder_rel);
  co_return true;
}

// The root is never summarised here and reports success. in_progress is cleared on both normal and
// thrown exits, so a folder that threw is not later mistaken for a cycle.
Awaitable<bool> ensure_folder_summary(Stage1& s, const Folder& folder) {
  if (folder == ".") co_return true;
  const std::string folder_rel = _format_folder_path(folder);
  if (s.in_progress.contains(folder)) {
    logger::root_log()->warn("Stage 1 detected cycle at {}", folder_rel);
    co_return false;
  }
  s.in_progress.insert(folder);
  bool ok = false;
  try {
    ok = co_await ensure_folder_body(s, folder, folder_rel);
  } catch (...) {
    s.in_progress.erase(folder);
    throw;
  }
  s.in_progress.erase(folder);
  co_return ok;
}

// Summarises any non-root folder still without a row; failure is logged, not thrown, and leaves
// the folder out of known.
Awaitable<void> handle_stage2_folder(const Folder& folder, const FolderFiles& files,
                                     const FolderChildren& children, DB& db, Semaphore& semaphore,
                                     std::set<std::string>& known,
                                     const std::filesystem::path& project_root) {
  if (folder == ".") co_return;
  const std::string folder_rel = _format_folder_path(folder);
  if (known.contains(folder_rel)) co_return;
  if (_is_symlink_folder(project_root, folder)) {
    logger::root_log()->info("Stage 2 ignoring symlink {}", folder_rel);
    known.insert(folder_rel);
    co_return;
  }
  if (_folder_is_empty(folder, files, children)) {
    co_await _upsert_folder_summary(db, folder_rel, EMPTY_FOLDER_SUMMARY);
    known.insert(folder_rel);
    logger::root_log()->info("Stage 2 recorded empty folder {}", folder_rel);
    co_return;
  }
  if (co_await _attempt_summary_with_backoff(folder_rel, folder, files, children, db, semaphore)) {
    known.insert(folder_rel);
    logger::root_log()->info("Stage 2 created summary for {}", folder_rel);
  } else {
    logger::root_log()->error("Stage 2 failed to summarise {}", folder_rel);
  }
}

// Deeper folders first, ties by name: "a/b/c", then "a/b" before "x/y", then "a".
bool deeper_first(const Folder& a, const Folder& b) {
  const int da = _folder_depth(a), db = _folder_depth(b);
  return da != db ? da > db : a < b;
}

Awaitable<std::vector<std::string>> run_body(
    const std::optional<std::vector<std::string>>& new_files,
    const std::optional<std::vector<std::string>>& deleted_files, DB& db,
    const std::filesystem::path& project_root, Semaphore& semaphore) {
  co_await db.start_writer();
  db._heading_printed = false;

  std::vector<std::string> project_files = *get_project_state().project_files();
  auto [folder_paths, folder_to_files] = _collect_folder_data(project_files);
  const FolderChildren folder_children = _build_folder_children(folder_paths);
  // Existing keys have the "src/" form that _format_folder_path produces, so membership tests
  // match.
  std::set<std::string> known = co_await _fetch_existing_folder_summaries(db);
  std::set<std::string> updated;

  // Stage 1: the folders above what changed, deepest first.
  std::vector<Folder> targets;
  for (const auto& f : _affected_ancestor_folders(new_files, deleted_files, folder_paths))
    if (f != ".") targets.push_back(f);
  std::sort(targets.begin(), targets.end(), deeper_first);
  logger::root_log()->info("Stage 1 bottom-up summary run starting for {} folders.",
                           targets.size());
  // in_progress starts empty.
  Stage1 s{project_root, folder_children, folder_to_files, db,     semaphore, known,
           {},           new_files,       deleted_files,   updated};
  std::vector<std::string> processed;
  for (const auto& folder : targets) {
    const std::string folder_rel = _format_folder_path(folder);
    logger::root_log()->info("Stage 1 start for {}", folder_rel);
    const auto start = std::chrono::steady_clock::now();
    // Marking a symlink known also makes Stage 2 skip it.
    if (_is_symlink_folder(project_root, folder)) {
      logger::root_log()->info("Stage 1 ignoring symlink target {}", folder_rel);
      known.insert(folder_rel);
      logger::root_log()->info("Stage 1 skipped {} after {:.2f}s (symlink)", folder_rel,
                               seconds_since(start));
      continue;
    }
    const bool ok = co_await ensure_folder_summary(s, folder);
    logger::root_log()->info("Stage 1 {} for {} after {:.2f}s", ok ? "completed" : "skipped",
                             folder_rel, seconds_since(start));
    if (ok) processed.push_back(folder_rel);
  }
  logger::root_log()->info("Stage 1 bottom-up summary run complete.");

  // Stage 2: every folder still without a summary.
  std::vector<Folder> sweep;
  for (const auto& f : folder_paths)
    if (f != ".") sweep.push_back(f);
  logger::root_log()->info("Stage 2 final sweep starting for {} folders.", sweep.size());
  // Stage 2 runs in lexicographic order, parents before their subfolders, unlike Stage 1.
  std::sort(sweep.begin(), sweep.end());
  for (const auto& folder : sweep)
    co_await handle_stage2_folder(folder, folder_to_files, folder_children, db, semaphore, known,
                                  project_root);
  logger::root_log()->info("Stage 2 final sweep complete.");

  // Clean-up: rows whose key is no current folder's key.
  std::set<std::string> stored;
  // If the keys cannot be read the set stays empty and nothing is deleted this run.
  try {
    std::string sql = "SELECT rel_path FROM folder_summaries";
    for (const auto& row : co_await db.fetch_all(std::move(sql))) {
      auto it = row.find("rel_path");
      if (it != row.end() && it->is_string() && !it->get<std::string>().empty())
        stored.insert(it->get<std::string>());
    }
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    logger::root_log()->warn("Unable to read folder summary keys for cleanup: {}", e.what());
    stored.clear();
  }
  // The root has no key, so only non-root folders of the current file list keep their rows.
  std::set<std::string> current;
  for (const auto& f : sweep)
    if (auto key = _normalize_rel_path_for_db(f)) current.insert(*key);
  for (const auto& key : stored) {
    if (current.contains(key)) continue;
    std::string sql = "DELETE FROM folder_summaries WHERE rel_path = ?";
    DbParams params{key};
    co_await db.enqueue(std::move(sql), std::move(params));
    logger::root_log()->info("Scheduled deletion of folder summary for {}.", key);
  }

  std::vector<std::string> result;
  // A run without new_files returns every folder, the root as "./"; an incremental run returns
  // only the folders Stage 1 completed. Both are sorted.
  if (!new_files) {
    for (const auto& f : folder_paths) result.push_back(_format_folder_path(f));
  } else {
    result = std::move(processed);
  }
  std::sort(result.begin(), result.end());
  co_return result;
}

}  // namespace
}  // namespace folder_summaries

// A borrowed db is flushed and closed too; without one, the run opens its own under the project
// root. Non-cancellation errors are logged, and every failure is rethrown only after the close.
Awaitable<std::vector<std::string>> make_folder_summaries(
    std::optional<std::vector<std::string>> new_files,
    std::optional<std::vector<std::string>> deleted_files, DB* db) {
  using namespace folder_summaries;
  const std::filesystem::path project_root = get_project_state().project_root;
  // One semaphore for the whole run bounds concurrent model requests at env::MAX_AI_WORKERS.
  Semaphore semaphore(env::MAX_AI_WORKERS);
  std::unique_ptr<DB> own;
  std::vector<std::string> result;
  std::exception_ptr failure;
  try {
    if (!db) {
      const std::filesystem::path file = project_root / env::SUMMARIES_DB;
      std::filesystem::create_directories(file.parent_path());
      own = std::make_unique<DB>(file.string());
      db = own.get();
    }
    result = co_await run_body(new_files, deleted_files, *db, project_root, semaphore);
  } catch (const Cancelled&) {
    failure = std::current_exception();
  } catch (const std::exception& e) {
    logger::root_log()->error("Problem generating folder summaries.\n{}", e.what());
    failure = std::current_exception();
  }
  // db is null only when opening the run's own database failed.
  if (db) {
    try {
      co_await db->flush_and_close();
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception& e) {
      // A close error is only logged, so a stored failure or the result still reaches the caller;
      // a cancellation while closing propagates at once.
      logger::root_log()->error("Error closing summaries DB: {}", e.what());
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

}  // namespace zemble
