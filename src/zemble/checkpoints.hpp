#pragma once
// Checkpoints: copies of project files taken before the model's tools change them, so that a failed
// attempt can put the project back.
//
// Layout: <project root>/<ZEMBLE_DIR>/checkpoints/<id>/{files/<normalized path>, checkpoint_manifest.jsonl}.
// The active checkpoint is the issue record's "checkpoint_id"; the "line_change_count" counts
// lines changed since it was opened and "modified_files" (a JSON array used as a set) lists every
// path changed by the file tools during the goal.
//
// Threads: every operation here may run on any thread. They serialise on one process-wide lock,
// which also guards the three issue keys above; code on other threads that reads or writes those
// keys takes lock_checkpoint_state() (or uses the getters below).
#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble {

inline constexpr const char* CHECKPOINTS_DIR = "checkpoints";
inline constexpr const char* CHECKPOINT_FILES_DIR = "files";
inline constexpr const char* CHECKPOINT_MANIFEST_FILE = "checkpoint_manifest.jsonl";
inline constexpr const char* LINE_CHANGE_COUNT_KEY = "line_change_count";

// The lock that guards checkpoint directories and the checkpoint keys. Recursive.
std::unique_lock<std::recursive_mutex> lock_checkpoint_state();

// Opens a new checkpoint holding copies of `files_to_save` (project-relative; duplicates, refused
// and missing paths handled as described in checkpoints.cpp), makes it active (issue
// "checkpoint_id", count reset to 0) and returns its id. Blocking: call through run_in_worker from
// the loop. Throws (after logging) when the checkpoint cannot be made.
std::string create_new_checkpoint(const std::vector<std::string>& files_to_save = {});

// Saves `relative_filepath` (as the tool received it) into the active checkpoint unless the path is
// already there; a path with no regular file is recorded as new. Logs and returns on the failures
// it handles; an error reaching the project state rises. Never overwrites a saved original.
void add_file_to_checkpoint(const std::string& relative_filepath);

// Number of changed lines between two texts (line-level alignment with the popular-line rule).
std::size_t calculate_line_changes(std::string_view before_contents, std::string_view after_contents);

// Records a change that a file tool made: adds the path to "modified_files" and, with an active
// checkpoint, adds the changed lines to the count; at AUTO_CHECKPOINT_THRESHOLD a new checkpoint
// of every modified file is taken (its failure is only logged). Other errors rise.
void record_file_change(const std::string& relative_filepath, std::string_view before_contents,
                        std::string_view after_contents);

// Puts the project back as the active checkpoint saved it. Returns true when every recorded file
// was deleted or restored (the count is then reset to 0); false, after logging which, when there is
// no checkpoint or any file failed. Blocking: from the loop use revert_to_checkpoint_in_worker.
bool revert_to_checkpoint();
Awaitable<bool> revert_to_checkpoint_in_worker();

// Deletes the checkpoints of earlier runs (the whole checkpoints root), except checkpoints opened
// by this run, by another run still going, or by an interrupted run (killed, crashed) that hold
// the only copy of a file as it was before that run changed it (kept with a warning). Also removes
// stale temporary files of interrupted writes in the project root and zemble's folder. Never
// throws. Blocking: start it in a worker at start-up.
void cleanup_checkpoints_on_startup();

// Snapshot getters of the checkpoint keys, taken under the lock.
std::optional<std::string> current_checkpoint_id();
std::vector<std::string> modified_files();
long long line_change_count();

// Path check shared with the file tools: (normalized project-relative path with '/', resolved
// absolute path) when `relative_filepath` stays inside the project root once resolved (symbolic
// links followed) and is not the root itself; nullopt after a WARNING otherwise.
std::optional<std::pair<std::string, std::filesystem::path>> _validate_project_filepath(
    const std::filesystem::path& project_root, const std::string& relative_filepath);

// True when `path`, resolved, lies inside a place of `project_root` that the write tools must not
// touch: any .git folder or file at any depth (a nested repository's too), where the root's .git
// leads, or zemble's own hidden folder.
bool is_protected_project_path(const std::filesystem::path& project_root,
                               const std::filesystem::path& resolved_path);

}  // namespace zemble
