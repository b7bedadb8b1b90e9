#pragma once
// The patch_file tool: replaces an exact piece of text in a project file.
#include <optional>
#include <string>

namespace zemble::ai::tools {

// Replaces `old_string` by `new_string` in project file `filepath`: exactly one occurrence when
// `expected_replacements` is absent, else exactly that many (all replaced). The file is offered to
// the active checkpoint first and the change recorded after the write. Always returns a result text
// (success, refusal or "An error occurred during patch_file in '<path>': ..."); never throws.
// Blocking: runs on a worker thread.
std::string patch_file(const std::string& filepath, const std::string& old_string, const std::string& new_string,
                       std::optional<long long> expected_replacements = std::nullopt);

}  // namespace zemble::ai::tools
