#pragma once
// The manifest of a goal's files for prompts: one line per file with its stored short summary.
#include <optional>
#include <string>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble {

inline constexpr const char* FALLBACK_SUMMARY = "Unable to retrieve summary";

// "- <path> : <short summary>" per input path, in input order (repeats kept), joined with "\n";
// FALLBACK_SUMMARY for a path without a stored summary; "" for no paths. Reader failures
// propagate. Loop thread.
Awaitable<std::string> build_files_manifest(std::optional<std::vector<std::string>> filepaths);

}  // namespace zemble
