#pragma once
// The project's files: the file set (a walk honouring the ignore files), path patterns in git's
// ignore syntax and the goal's selection filters, the tree outline drawn for prompts, and the
// stored summaries that enrich it. Paths are project-relative with "/" separators.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zemble/support/gitignore.hpp"
#include "zemble/support/task.hpp"

namespace zemble {

// ---- file set ----

// Walks `root_folder` and returns the project-relative paths of its files that the patterns of
// `ignore_files` do not exclude, in walk order (files of a folder in listing order, then its
// sub-folders last-found first). Ignore files are opened by name against the working directory;
// a missing one is skipped. An entry named ".git" (git's own data, at any depth) is never listed. A
// symbolic link is followed only when it stays inside the root, and never into one of its own
// ancestor folders. Blocking: run it in a worker from the loop. Throws
// ZembleError (unreadable ignore file, missing root, a folder that cannot be listed).
std::vector<std::string> gen_project_files_list(
    const std::filesystem::path& root_folder,
    const std::optional<std::vector<std::string>>& ignore_files = std::nullopt);

// Rebuilds ProjectState's file list from project_root and the configuration's ignore_files and
// replaces it whole; on failure the list is left unchanged and the error propagates. Blocking;
// safe on a worker thread.
void set_project_files();

// set_project_files on a worker, awaited on the loop.
Awaitable<void> refresh_project_files();

// ---- patterns and selections ----

// True when `patterns` (ignore-file lines) match `filepath`. Backslashes count as "/", a trailing
// separator marks a folder, "." and empty pieces are dropped. Builds the matcher afresh.
bool match_file_pattern(std::string_view filepath, const std::vector<std::string>& patterns);
// The same verdict against an already built pattern set (for many paths against one list).
bool match_file_pattern(std::string_view filepath, const support::GitIgnore& patterns);
bool should_include(std::string_view filepath, const std::vector<std::string>& include_patterns);
bool should_ignore(std::string_view filepath, const std::vector<std::string>& ignore_patterns);

// The items of `files` that equal an item of `project_files` (order and repeats kept).
std::vector<std::string> remove_invalid_files(const std::vector<std::string>& files,
                                              const std::vector<std::string>& project_files);
// The items inside `focus` (default: "**") and outside `ignore` (default: none), in order. A focus
// given but empty lets nothing through.
std::vector<std::string> focus_selections(
    const std::vector<std::string>& selections,
    const std::optional<std::vector<std::string>>& focus = std::nullopt,
    const std::optional<std::vector<std::string>>& ignore = std::nullopt);
// The goal's working set: project files among `selections`, each once, inside the current issue's
// user_lists focus and outside its ignore list. Loop thread. Throws when the issue lacks
// user_lists.focus or user_lists.ignore.
std::vector<std::string> filter_selections(const std::vector<std::string>& selections);

// ---- tree outline ----

// The lines of the text tree of `paths` ("./" first; nothing at all for no paths). Folders-only
// view: folders with a file-count line each. With include_summaries, stored summaries are added
// (file summaries in the full view, folder summaries in the folders-only view).
Awaitable<std::vector<std::string>> build_tree(std::vector<std::string> paths,
                                               bool folders_only = false,
                                               bool include_summaries = false);

// ---- summary maps ----

using SummaryMap = std::unordered_map<std::string, std::string>;
struct SummaryMaps {
  SummaryMap files;    // file path -> short summary
  SummaryMap folders;  // folder path + "/" -> folder summary
};

inline constexpr std::size_t SUMMARY_BATCH_SIZE = 100;

// Stored short summaries of `paths` and summaries of every folder above them. Two empty maps when
// the database is missing, nothing is asked for, or reading fails in any way (nothing reported).
// Cancellation propagates. `paths_unique` skips removing repeats (the caller already did).
Awaitable<SummaryMaps> _load_summary_maps(std::vector<std::string> paths, bool paths_unique = false);

// The tree lines for already de-duplicated paths and loaded maps (the synchronous core of
// build_tree).
std::vector<std::string> _render_tree(const std::vector<std::string>& unique_paths, bool folders_only,
                                      bool include_summaries, const SummaryMaps& maps);

// Each text once, at its first position.
std::vector<std::string> _dedupe_preserve_order(const std::vector<std::string>& paths);
// The summary with each line feed shown as one blank.
std::string _normalize_summary_text(std::string_view summary);
// "src/lib/util.py" -> "src/", "src/lib/".
std::vector<std::string> _directory_prefixes(std::string_view path);
// (file targets, folder targets) for the summary reads.
std::pair<std::vector<std::string>, std::vector<std::string>> _gather_summary_targets(
    std::vector<std::string> paths, bool paths_unique = false);
// Consecutive slices of `values`; throws std::invalid_argument("Batch size must be positive").
std::vector<std::vector<std::string>> _chunk_values(const std::vector<std::string>& values,
                                                    long long batch_size);

}  // namespace zemble
