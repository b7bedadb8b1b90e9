#pragma once
// The list_folder tool: one level of a project folder, folders first, with index summaries.
#include <string>

#include "zemble/support/task.hpp"

namespace zemble::ai::tools {

// Entries `start`..`end` (1-based, inclusive) of the folder at project path `folder_path`, after
// the project's ignore files drop entries: a header line, then "- name[/][ - summary]" per entry.
// A folder outside the project root (symbolic links followed) is refused. Failures come back as
// text; never throws except Cancelled. Runs on the loop; yields only for the summaries lookup.
Awaitable<std::string> list_folder(std::string folder_path, long long start = 1,
                                   long long end = 500);

}  // namespace zemble::ai::tools
