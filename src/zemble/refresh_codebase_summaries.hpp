#pragma once
// One refresh of the codebase index: the file stage, then the folder stage told exactly which files
// the first stage stored anew or dropped. Prints nothing itself (the stages print their progress);
// three progress lines go to the module's log. Loop thread only.
#include <memory>

#include <spdlog/logger.h>

#include "zemble/db.hpp"
#include "zemble/support/task.hpp"

namespace zemble {

// Brings the file and folder summaries up to date. `db` (borrowed, may be null) is handed to both
// stages, each of which flushes and closes it; without one each stage opens its own. A stage's
// failure propagates unchanged and skips the rest; Cancelled passes on.
Awaitable<void> refresh_codebase_summaries(DB* db = nullptr);

// The run's log: the logger "refresh_codebase_summaries".
std::shared_ptr<spdlog::logger> _get_logger();

}  // namespace zemble
