/*
 * Runs the file stage and then the folder stage, one after the other. The two lists that the file
 * stage returns are moved straight into the folder stage.
 */
#include "zemble/refresh_codebase_summaries.hpp"

#include "zemble/logger.hpp"
#include "zemble/make_file_summaries.hpp"
#include "zemble/make_folder_summaries.hpp"

namespace zemble {

std::shared_ptr<spdlog::logger> _get_logger() { return logger::get_logger("refresh_codebase_summaries"); }

Awaitable<void> refresh_codebase_summaries(DB* db) {
  const auto log = _get_logger();
  log->info("Starting file-level summaries.");
  Awaitable<FileSummariesResult> files_stage = make_file_summaries(db);
  // Both stages are awaited in turn, so the folder stage starts only after the file stage has
  // finished, and only if it did not throw.
  FileSummariesResult changes = co_await std::move(files_stage);
  log->info("Completed file-level summaries: {} files processed, {} files deleted.", changes.first.size(),
            changes.second.size());
  Awaitable<std::vector<std::string>> folder_stage =
      make_folder_summaries(std::move(changes.first), std::move(changes.second), db);
  co_await std::move(folder_stage);
  log->info("Completed folder-level summaries.");
}

}  // namespace zemble
