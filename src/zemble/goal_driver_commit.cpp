// The automatic commit of the goal's changes.
//
// Delta paths are written by the model. Before git sees one it must stay inside the project once
// links are resolved, and lie outside .git and zemble's folder; a deletion is unstaged only when
// the file is really gone. git itself runs by argument list in a worker (git_repo.hpp).
#include <filesystem>

#include "zemble/checkpoints.hpp"
#include "zemble/config/config_store.hpp"
#include "zemble/git/git_repo.hpp"
#include "zemble/goal_driver_impl.hpp"

namespace zemble::goal_driver {
namespace {

namespace fs = std::filesystem;
using detail::issue;

// Every failure path after the repository has opened uses this, so the user always learns the
// edits are still on disk.
void not_committed(const std::string& line) {
  utils::cout(line, "red");
  utils::cout("Your changes have been applied but not committed.", "yellow");
}

// Prefers the cached project config and loads it only when none is cached. A config that is not an
// object means auto-commit is off.
bool auto_commit_enabled() {
  auto& state = get_project_state();
  const Json config = state.project_config ? *state.project_config : config::load_project_config();
  return config.is_object() && py::truthy(config.value("auto_commit", Json(false)));
}

// Adds nothing, not even the title, for an empty list. Each explanation line is indented under its
// path, and the block ends with an empty line. Example: "a\nb" gives "    a" and "    b".
void append_block(std::vector<std::string>& lines, const char* title, const Json& records) {
  if (records.empty()) return;
  lines.emplace_back(title);
  for (const Json& r : records) {
    lines.push_back("  - " + r.at("filepath").get<std::string>());
    const std::string text = r.at("explanation").get<std::string>();
    for (std::size_t start = 0;;) {  // every "\n" splits, so an empty explanation is one line
      const std::size_t end = text.find('\n', start);
      lines.push_back("    " + text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  lines.emplace_back("");
}

// to_add runs parallel to modified, and to_remove to deleted. The records hold the validated
// filepath, so the message names what git actually received.
struct CommitPlan {
  std::vector<std::string> to_add;
  std::vector<std::string> to_remove;
  Json modified = Json::array();
  Json deleted = Json::array();
};

// Sorts the deltas into what is staged and what is removed from the index, leaving out (with a
// notice) every path that leaves the project or points into a protected folder.
CommitPlan plan_commit(const Json& deltas) {
  const fs::path root = get_project_state().project_root;
  CommitPlan plan;
  for (const Json& d : deltas) {
    const bool deleted = py::truthy(d.at("deleted"));
    const std::string path = d.at("filepath").get<std::string>();
    // Called only to check the field: a delta without a string explanation throws here and stops
    // the whole plan, before anything is staged.
    d.at("explanation").get<std::string>();
    // An empty path is rejected without validation. The first element of the result is the path
    // git sees and the record stores; the second is the one checked for protection.
    const auto checked = path.empty() ? std::nullopt : _validate_project_filepath(root, path);
    if (!checked || is_protected_project_path(root, checked->second)) {
      detail::log()->warn("Not committing the unsafe path '{}'", path);
      utils::cout("\nNot committing '" + path + "': it is outside the project or in a protected folder.", "yellow");
      continue;
    }
    Json record = d;
    record["filepath"] = checked->first;
    if (!deleted) {
      plan.to_add.push_back(checked->first);
      plan.modified.push_back(std::move(record));
      continue;
    }
    std::error_code ec;
    // symlink_status also counts a dangling link as present. With the error code set, a status
    // error counts as "gone" instead of throwing.
    if (fs::exists(fs::symlink_status(root / checked->first, ec))) {
      detail::log()->warn("Not removing '{}' from the index: the file is still there", checked->first);
      continue;
    }
    plan.to_remove.push_back(checked->first);
    plan.deleted.push_back(std::move(record));
  }
  return plan;
}

// Prints why the repository could not be opened; false for a cancellation, which goes on.
bool report_open_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const git::GitMissing& e) {
    detail::log()->error("Missing git: {}", e.what());
    utils::cout("\nGit executable missing or not in PATH; unable to commit.", "red");
  } catch (const git::NotARepository&) {
    utils::cout("\n#commit directive found, but this is not a git repository. Skipping commit.", "yellow");
  } catch (const std::exception& e) {
    if (is_cancelled(failure)) return false;
    detail::log()->warn("Git library initialisation failed: {}", e.what());
    utils::cout("\nCould not initialize git repository. Is git installed and in your PATH? Skipping commit.",
                "yellow");
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

// Example: headline "Fix", one modified record ("a.cpp", "x") and no deletions give
// "Fix\n\nModified files:\n  - a.cpp\n    x". The strip removes the blank line the last block
// leaves at the end.
std::string _commit_message(const std::string& headline, const Json& modified, const Json& deleted) {
  std::vector<std::string> lines = {headline, ""};
  append_block(lines, "Modified files:", modified);
  append_block(lines, "Deleted files:", deleted);
  std::string message;
  for (std::size_t i = 0; i < lines.size(); ++i) message += (i ? "\n" : "") + lines[i];
  return py::strip(message);
}

// no_commit beats both the commit flag and the auto_commit setting. With no deltas the repository
// is never opened.
Awaitable<void> run_auto_commit() {
  if (detail::flag("no_commit")) {
    utils::cout("\nno-commit directive detected, skipping commit.", "yellow");
    co_return;
  }
  if (!detail::flag("commit") && !auto_commit_enabled()) co_return;
  const Json deltas = detail::list_or_empty(issue(), "deltas");
  if (deltas.empty()) co_return;

  const fs::path root = get_project_state().project_root;
  std::optional<git::Repository> repo;
  std::exception_ptr open_failure;
  try {
    auto opening = run_in_worker([root] { return git::Repository::open(root); });  // named: g++ 12
    repo = co_await std::move(opening);
  } catch (...) {
    open_failure = std::current_exception();
  }
  if (open_failure && !report_open_failure(open_failure)) std::rethrow_exception(open_failure);
  if (open_failure) co_return;

  std::exception_ptr failure;
  try {
    const CommitPlan plan = plan_commit(deltas);
    const git::Repository r = *repo;
    // Additions are staged before removals. The headline is requested only after staging, so if it
    // fails the files stay staged but uncommitted.
    if (!plan.to_add.empty()) {
      auto adding = run_in_worker([r, p = plan.to_add] { r.add(p); });
      co_await std::move(adding);
    }
    if (!plan.to_remove.empty()) {
      auto removing = run_in_worker([r, p = plan.to_remove] { r.remove_from_index(p); });
      co_await std::move(removing);
    }
    const std::string headline = co_await detail::stage(goal_stages().goal_headline, "goal_headline")();
    const std::string message = _commit_message(headline, plan.modified, plan.deleted);
    auto committing = run_in_worker([r, message] { return r.commit(message); });
    const std::string id = co_await std::move(committing);
    auto naming = run_in_worker([r] { return r.active_branch(); });
    const std::optional<std::string> branch = co_await std::move(naming);
    if (branch) {
      utils::cout("\nChanges committed to branch '" + *branch + "'.", "green");
    } else {
      // A null branch is reported as a detached HEAD, showing the first 12 characters of the
      // commit id.
      utils::cout("\nChanges committed as " + id.substr(0, 12) + " (detached HEAD).", "green");
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (is_cancelled(failure)) std::rethrow_exception(failure);
  // Git command errors and other standard exceptions are reported and swallowed. An exception of
  // any other kind propagates.
  try {
    std::rethrow_exception(failure);
  } catch (const git::GitCommandError& e) {
    not_committed(std::string("\nAn error occurred while committing: ") + e.what());
  } catch (const std::exception& e) {
    detail::log()->error("An unexpected error occurred during auto-commit.: {}", e.what());
    not_committed(std::string("\nAn unexpected error occurred during auto-commit: ") + e.what());
  }
}

}  // namespace zemble::goal_driver
