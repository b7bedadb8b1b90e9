#pragma once
// The Markdown outline of the codebase that prompts carry: the file tree with one-line summaries
// and, for target files, their detailed stored summaries.
#include <optional>
#include <string>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble {

// Above this many filtered paths the tree shows folders only.
inline constexpr std::size_t MAX_FILES = 5000;

// "# Codebase File Structure" and the tree of the paths of `file_list` inside `focus` and outside
// `ignore` (each applied when non-empty), sorted; then, when target_files is non-empty,
// "\n# Detailed File Summaries\n" and each target's stored summary. Failures propagate. Loop thread.
Awaitable<std::string> codebase_outline(std::vector<std::string> file_list,
                                        std::optional<std::vector<std::string>> target_files = std::nullopt,
                                        std::optional<std::vector<std::string>> focus = std::nullopt,
                                        std::optional<std::vector<std::string>> ignore = std::nullopt);

}  // namespace zemble
