#pragma once
// The folder stage of the codebase index: one one-line summary per project folder (the root has
// none) in the table folder_summaries, built from the stored file summaries and the summaries of
// sub-folders, deepest folder first. A folder that already has a summary is rewritten after a
// change in it only when the model judges that the folder's purpose changed. Loop thread only.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zemble/db.hpp"
#include "zemble/support/task.hpp"

namespace zemble {

// Brings folder_summaries up to date with the project's file list. `new_files` and
// `deleted_files` are the paths the file stage stored and deleted; with neither, every folder is
// re-examined. Without `db` a handle is opened on the project's summaries database. The handle's
// writer is (re)started here and the handle is flushed and closed at the end, whatever happens.
// Returns the display keys handled ("./" for the root), sorted.
Awaitable<std::vector<std::string>> make_folder_summaries(
    std::optional<std::vector<std::string>> new_files = std::nullopt,
    std::optional<std::vector<std::string>> deleted_files = std::nullopt, DB* db = nullptr);

namespace folder_summaries {

inline constexpr int MAX_SUMMARY_LENGTH = 250;
inline constexpr int INTERMEDIATE_SUMMARY_MAX_LENGTH = 250;
// The stored summary is cut at this many characters.
inline constexpr std::size_t STORED_SUMMARY_LENGTH = 2 * MAX_SUMMARY_LENGTH;
inline constexpr const char* TOKEN_MODEL = "gpt-4o-mini";
inline constexpr const char* DEFAULT_EMPTY_SUMMARY =
    "This folder currently has no tracked files or subfolders.";
inline constexpr const char* DEFAULT_FILE_CONTEXT_SUMMARY = "No short summary available.";
inline constexpr std::size_t SUBFOLDER_DB_BATCH = 50;
inline constexpr const char* EMPTY_FOLDER_SUMMARY = "Empty folder";
// Bound values per IN list, well under SQLite's limit on parameters.
inline constexpr std::size_t IN_LIST_BATCH = 100;
long long context_token_limit();

// Folders are normalised relative paths: components joined with "/", "." for the root.
using Folder = std::string;
using FolderFiles = std::map<Folder, std::vector<std::string>>;
using FolderChildren = std::map<Folder, std::vector<Folder>>;

Folder _to_folder(const std::string& text);
Folder _parent(const Folder& folder);
std::vector<std::string> _sort_folders(std::vector<Folder> folders);
std::pair<std::set<Folder>, FolderFiles> _collect_folder_data(
    const std::vector<std::string>& project_files);
FolderChildren _build_folder_children(const std::set<Folder>& folder_paths);
int _folder_depth(const Folder& folder);
std::optional<std::string> _normalize_rel_path_for_db(const std::string& path);
std::string _format_folder_path(const std::string& folder);
bool _is_symlink_folder(const std::filesystem::path& project_root, const Folder& folder);
bool _folder_is_empty(const Folder& folder, const FolderFiles& files,
                      const FolderChildren& children);
std::set<Folder> _affected_ancestor_folders(
    const std::optional<std::vector<std::string>>& new_files,
    const std::optional<std::vector<std::string>>& deleted_files,
    const std::set<Folder>& folder_paths);

// Context lines of one folder: files first (by path), then sub-folders that have a summary.
struct ContextEntry {
  std::string text;
  long long tokens = 0;
};
// Produces a folder's context entries one at a time, reading the database as it goes.
class FolderContexts {
 public:
  FolderContexts(Folder folder, const FolderFiles& files, const FolderChildren& children, DB& db);
  Awaitable<std::optional<ContextEntry>> next();

 private:
  std::string folder_rel_;
  std::vector<std::string> files_;
  std::vector<Folder> children_;
  DB& db_;
  bool files_loaded_ = false;
  std::vector<ContextEntry> pending_;  // entries of the current read, consumed from the front
  std::size_t pending_pos_ = 0;
  std::size_t next_child_ = 0;
  std::size_t chunk_no_ = 0;
};

std::string _clean_context_text(const std::string& text);
Awaitable<std::map<std::string, std::optional<std::string>>> _fetch_short_summaries_for_files(
    DB& db, const std::string& folder_rel, std::vector<std::string> filepaths);
Awaitable<std::map<std::string, std::optional<std::string>>> _fetch_folder_summaries_for_rel_paths(
    DB& db, std::vector<std::string> rel_paths);

std::string _build_regeneration_prompt(const std::string& folder_rel,
                                       const std::string& current_summary,
                                       const std::string& changes_text);
Awaitable<bool> _should_regenerate_folder_summary(
    const std::string& folder_rel, std::vector<std::string> modified_in_folder,
    std::vector<std::string> deleted_in_folder,
    std::vector<std::string> updated_subfolders_in_folder, DB& db, Semaphore& semaphore);

std::string _build_summary_prompt(const std::string& folder_rel, const std::string& context_block,
                                  int max_length, const std::string& stage);
std::string _extract_llm_text(const nlohmann::ordered_json& item);
std::string _sanitize_summary(const std::string& summary);
Awaitable<std::string> _generate_folder_summary(const std::string& folder_rel,
                                                FolderContexts& entries, Semaphore& semaphore);
Awaitable<bool> _attempt_summary_with_backoff(const std::string& folder_rel, const Folder& folder,
                                              const FolderFiles& files,
                                              const FolderChildren& children, DB& db,
                                              Semaphore& semaphore, int attempt = 1);

Awaitable<void> _upsert_folder_summary(DB& db, const std::string& rel_path,
                                       const std::string& summary);
Awaitable<std::set<std::string>> _fetch_existing_folder_summaries(DB& db);

}  // namespace folder_summaries
}  // namespace zemble
