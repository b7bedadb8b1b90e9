#pragma once
// The remove_file tool and the deletion authorization that limits it to the files the accepted
// plan names.
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zemble::ai::tools {

// Deletes one regular file of the project at project path `filepath`, after saving it into the
// active checkpoint, and adds its normalized path to the "modified_files". Refuses symbolic
// links, directories, paths outside the project root (links followed), the project's .git folder
// and zemble's own hidden folder, and every file the open deletion authorization does not list.
// Returns the text for the model; never throws. Blocking: runs on a worker thread.
std::string remove_file(const std::string& filepath);

// Limits remove_file to `filepaths` (project-relative; each normalized as remove_file normalizes
// its argument; entries outside the project are dropped) while the object lives; std::nullopt lifts
// every limit for its lifetime. Scopes nest: leaving one, by any exit, brings back the limit in
// force before it. Construct and destroy it in the task that awaits the LLM request; the limit is
// seen by everything that runs meanwhile, worker threads included (the program runs one
// code-writing request at a time). Throws only when the project root cannot be read, and then
// changes nothing.
class goal_deletion_authorization {
 public:
  explicit goal_deletion_authorization(const std::optional<std::vector<std::string>>& filepaths);
  ~goal_deletion_authorization();
  goal_deletion_authorization(const goal_deletion_authorization&) = delete;
  goal_deletion_authorization& operator=(const goal_deletion_authorization&) = delete;

 private:
  unsigned long long id_;
};

// The normalized paths of `filepaths` under the project root; refused entries dropped.
std::set<std::string> _normalize_authorized_paths(const std::vector<std::string>& filepaths);
// True when no limit is in force or `normalized_path` is listed by the innermost open scope.
bool _deletion_is_authorized(const std::string& normalized_path);
// True when `filepath`, taken under the resolved root without following its last component, is a
// symbolic link (a dangling one included). False for absolute paths and on any error.
bool _requested_project_path_is_symlink(const std::filesystem::path& project_root,
                                        const std::string& filepath);

inline constexpr const char* _UNAUTHORIZED_DELETE_MESSAGE =
    "This file cannot be deleted because the plan does not specify that it should be deleted.";

}  // namespace zemble::ai::tools
