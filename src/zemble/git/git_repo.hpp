#pragma once
// A small layer over the git program: find the repository that holds a folder, stage and unstage
// paths, commit, name the branch. Every call runs `git` by argument list (never through a shell),
// with `-C <folder>`, literal pathspecs and "--" before paths, stdin closed and
// GIT_TERMINAL_PROMPT=0, so that neither a path nor a credential or signing prompt can change what
// it does or make it wait for the terminal. Blocking: call from a worker (run_in_worker).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zemble/exceptions.hpp"

namespace zemble::git {

// The three ways git can fail, told apart.
class GitError : public ZembleError {
  using ZembleError::ZembleError;
};
// The git program is not on PATH (or cannot be started).
class GitMissing : public GitError {
  using GitError::GitError;
};
// The folder lies in no git repository.
class NotARepository : public GitError {
  using GitError::GitError;
};
// A git command ran and failed; the message is git's own error text.
class GitCommandError : public GitError {
  using GitError::GitError;
};

class Repository {
 public:
  // The repository holding `folder`, searched from `folder` upwards. Throws GitMissing,
  // NotARepository or GitCommandError.
  static Repository open(const std::filesystem::path& folder);

  // The folder given to open(); paths passed below are relative to it.
  const std::filesystem::path& folder() const { return folder_; }
  // The repository's top folder.
  const std::filesystem::path& top() const { return top_; }

  // Stages `paths` (one call). Throws GitCommandError.
  void add(const std::vector<std::string>& paths) const;
  // Removes `paths` from the index only (never recursively; paths git does not track are
  // skipped). Throws GitCommandError.
  void remove_from_index(const std::vector<std::string>& paths) const;
  // Commits the index with `message`, author and committer as git's configuration gives them.
  // Returns the new commit's id. Throws GitCommandError.
  std::string commit(const std::string& message) const;
  // The active branch's short name; nullopt when HEAD is detached. Throws GitCommandError.
  std::optional<std::string> active_branch() const;

 private:
  Repository(std::filesystem::path folder, std::filesystem::path top)
      : folder_(std::move(folder)), top_(std::move(top)) {}
  std::filesystem::path folder_;
  std::filesystem::path top_;
};

}  // namespace zemble::git
