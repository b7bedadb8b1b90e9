#pragma once
// The detailed summary records of project files, read from the summaries database for prompts
// and tools.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble {

// Path -> the decoded summary record (a non-empty JSON object).
using SummaryRecords = std::unordered_map<std::string, nlohmann::ordered_json>;

// The stored records of `filepaths` (repeats asked for once, 100 to a statement), or of every
// stored file when absent. Paths match stored rel_path values exactly; a path without a record is
// absent. An empty map, never an error, when the database file is missing (nothing is created)
// or reading it fails (logged); rows whose data_json is not JSON are logged and left out.
// Cancellation propagates. Loop thread; the reads run in a worker.
Awaitable<SummaryRecords> read_codebase_summaries(
    std::optional<std::vector<std::string>> filepaths = std::nullopt);

}  // namespace zemble
