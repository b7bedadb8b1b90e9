#pragma once
// The one-line summaries of project files, for the files manifest.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble {

// Path -> stored short summary (kept as stored, also when empty), for `filepaths` (repeats asked
// for once, at most 100 paths to a statement) or for every stored file when absent. A path
// without a row has no entry. A missing database gives an empty map and creates nothing; a
// database that cannot be read throws ZembleError. Loop thread; the reads run in a worker.
Awaitable<std::unordered_map<std::string, std::string>> read_short_summaries(
    std::optional<std::vector<std::string>> filepaths = std::nullopt);

}  // namespace zemble
