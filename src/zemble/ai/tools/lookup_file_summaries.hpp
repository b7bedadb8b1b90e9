#pragma once
// The lookup_file_summaries tool: the stored summary records of files the model names.
#include <nlohmann/json.hpp>

#include <string>

#include "zemble/support/task.hpp"

namespace zemble::ai::tools {

// `filepaths` is the model's list of project-relative paths, matched exactly as spelled. Returns
// one-line JSON text (", " / ": " separators, non-ASCII unescaped) with one member per distinct
// path in first-seen order: the stored record, or "No summary found for this file.". Anything but
// a list of texts gives "Error getting file summaries.". Loop thread; cancellation propagates.
Awaitable<std::string> lookup_file_summaries(nlohmann::ordered_json filepaths);

}  // namespace zemble::ai::tools
