#pragma once
// The view_file tool: a window of consecutive lines of one project file.
#include <string>

namespace zemble::ai::tools {

// Lines `start_line`..`end_line` (1-based, inclusive) of the file at project path `filepath`, line
// ends turned into "\n"; when the file goes on past the window, the window (trailing white space
// removed) and a notice of what remains. A path that leaves the project root (symbolic links
// followed) is refused. Failures come back as text; never throws. Blocking: the tool runner calls
// it on a worker thread. Reads the file as a stream, holding only the window.
std::string view_file(const std::string& filepath, long long start_line = 1,
                      long long end_line = 2000);

}  // namespace zemble::ai::tools
