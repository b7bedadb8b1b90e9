/*
 * Creates a starter file only when nothing occupies its path, reporting success on the console and
 * failure only in the log.
 */
#include "zemble/config/seed_file.hpp"

#include "zemble/logger.hpp"
#include "zemble/support/atomic_file.hpp"
#include "zemble/utils.hpp"

namespace zemble::config {

void seed_file(const std::filesystem::path& path, std::string_view content) {
  if (std::filesystem::exists(std::filesystem::symlink_status(path))) return;
  try {
    // False means something appeared after the check above; the function then returns without any
    // message.
    if (!create_file_exclusive(path, content)) return;
    utils::cout("\nCreated " + path.string(), "green");
  } catch (const std::exception& e) {
    logger::get_logger("zemble")->warn("Failed to create {}: {}", path.string(), e.what());
  }
}

}  // namespace zemble::config
