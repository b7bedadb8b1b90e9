#pragma once
// The save_file tool, and the file rules shared by the tools that write project files
// (save_file, patch_file, pattern_replace).
#include <filesystem>
#include <string>
#include <string_view>

namespace zemble::ai::tools {

// Writes `contents` whole to project file `filepath` (parent folders made), after offering the file
// to the active checkpoint, and records the change. Returns "Successfully wrote to file: <path>" or
// "Error writing to file '<path>': <reason>"; never throws. Blocking: runs on a worker thread.
std::string save_file(const std::string& filepath, const std::string& contents);

// The absolute path that a write tool may change for the model's `filepath`: resolved with
// symbolic links followed, inside the project root, not the root itself, and outside the
// project's .git folder and zemble's own folder. Throws ZembleError naming the path otherwise.
std::filesystem::path resolve_writable_path(const std::string& filepath);

// The whole file as UTF-8 text with every CR LF and lone CR turned into LF (a byte-order mark is
// kept). Throws std::runtime_error (invalid UTF-8, with the byte's position) or
// std::filesystem::filesystem_error.
std::string read_tool_text(const std::filesystem::path& path);

// Writes `text` with LF line ends through a temporary file renamed into place (an existing file's
// mode kept). Throws std::system_error, or std::runtime_error when `text` is not valid UTF-8.
void write_tool_text(const std::filesystem::path& path, std::string_view text);

// Position of the first byte that is not valid UTF-8, or npos.
std::size_t invalid_utf8_at(std::string_view text);

}  // namespace zemble::ai::tools
