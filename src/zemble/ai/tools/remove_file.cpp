#include "zemble/ai/tools/remove_file.hpp"

#include <algorithm>
#include <mutex>

#include "zemble/checkpoints.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/task.hpp"

// The deletion authorization is a stack of open scopes kept for the whole process, not per thread:
// the tool runs on a worker thread while the task that opened the scope waits on the loop, and a
// per-thread value would be lost on the way there (leaving every deletion unrestricted). Removing a
// scope by identity, rather than restoring a saved value, keeps the stack right even when scopes
// end out of order.

namespace zemble::ai::tools {

namespace fs = std::filesystem;

namespace {

struct Scope {
  unsigned long long id;
  std::optional<std::set<std::string>> allowed;  // nullopt: no limit
};

std::mutex& scopes_mutex() {
  static std::mutex m;
  return m;
}
std::vector<Scope>& scopes() {
  static std::vector<Scope> s;
  return s;
}
unsigned long long next_id = 1;

}  // namespace

std::set<std::string> _normalize_authorized_paths(const std::vector<std::string>& filepaths) {
  const fs::path root = get_project_state().project_root;
  std::set<std::string> out;
  for (const auto& p : filepaths)
    if (auto checked = _validate_project_filepath(root, p)) out.insert(checked->first);
  return out;
}

goal_deletion_authorization::goal_deletion_authorization(
    const std::optional<std::vector<std::string>>& filepaths) {
  std::optional<std::set<std::string>> allowed;
  if (filepaths) allowed = _normalize_authorized_paths(*filepaths);
  std::lock_guard lock(scopes_mutex());
  id_ = next_id++;
  scopes().push_back(Scope{id_, std::move(allowed)});
}

goal_deletion_authorization::~goal_deletion_authorization() {
  std::lock_guard lock(scopes_mutex());
  auto& s = scopes();
  s.erase(std::remove_if(s.begin(), s.end(), [this](const Scope& sc) { return sc.id == id_; }),
          s.end());
}

bool _deletion_is_authorized(const std::string& normalized_path) {
  std::lock_guard lock(scopes_mutex());
  const auto& s = scopes();
  if (s.empty() || !s.back().allowed) return true;
  return s.back().allowed->count(normalized_path) > 0;
}

bool _requested_project_path_is_symlink(const fs::path& project_root, const std::string& filepath) {
  try {
    const fs::path given(filepath);
    if (given.is_absolute()) return false;
    const fs::path root = fs::weakly_canonical(fs::absolute(project_root));
    const fs::path candidate = (root / given).lexically_normal();
    const fs::path rel = candidate.lexically_relative(root);
    if (rel.empty() || *rel.begin() == "..") return false;
    std::error_code ec;
    const auto st = fs::symlink_status(candidate, ec);
    return !ec && fs::is_symlink(st);
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

std::string remove_file(const std::string& filepath) {
  logger::root_log()->info("[TOOL] remove_file('{}')", filepath);
  const std::string symlink_text =
      "Error deleting file '" + filepath + "': symlinks cannot be deleted.";
  const std::string unsafe_text =
      "Error deleting file '" + filepath + "': path is outside the project root or unsafe.";
  try {
    const fs::path root = get_project_state().project_root;
    const bool is_link = _requested_project_path_is_symlink(root, filepath);
    const auto checked = _validate_project_filepath(root, filepath);
    if (!checked) return is_link ? symlink_text : unsafe_text;
    const auto& [normalized, absolute] = *checked;
    if (is_link) return symlink_text;
    // The repository and zemble's own records are never the model's to delete.
    if (is_protected_project_path(root, absolute)) return unsafe_text;
    if (!_deletion_is_authorized(normalized)) return _UNAUTHORIZED_DELETE_MESSAGE;

    add_file_to_checkpoint(normalized);
    std::error_code ec;
    const auto st = fs::symlink_status(absolute, ec);
    if (ec || !fs::is_regular_file(st)) return "Error: File not found at '" + filepath + "'";
    if (!fs::remove(absolute, ec) || ec)
      throw fs::filesystem_error("cannot delete file", absolute,
                                 ec ? ec : std::make_error_code(std::errc::io_error));
    {
      auto lock = lock_checkpoint_state();
      Json& files = get_workflow_state().issue["modified_files"];
      if (files.is_null()) files = Json::array();
      if (std::find(files.begin(), files.end(), Json(normalized)) == files.end())
        files.push_back(normalized);
    }
    const std::string message = "Successfully deleted file: " + filepath;
    logger::root_log()->info("[TOOL] remove_file : {}", message);
    return message;
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    const std::string message = "Error deleting file '" + filepath + "': " + e.what();
    logger::root_log()->error("[TOOL] remove_file : {}", message);
    return message;
  }
}

}  // namespace zemble::ai::tools
