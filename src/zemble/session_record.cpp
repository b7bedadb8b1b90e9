/*
 * Readers copy the list pointer under the mutex; the setter builds the new list before taking the
 * lock, then swaps the pointer in.
 */
#include "zemble/session_record.hpp"

namespace zemble {

std::shared_ptr<const std::vector<std::string>> ProjectState::project_files() const {
  std::lock_guard lock(files_mutex_);
  return project_files_;
}

void ProjectState::set_project_files(std::vector<std::string> files) {
  auto fresh = std::make_shared<const std::vector<std::string>>(std::move(files));
  std::lock_guard lock(files_mutex_);
  project_files_ = std::move(fresh);
}

}  // namespace zemble
