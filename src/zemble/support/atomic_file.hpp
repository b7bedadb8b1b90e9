#pragma once
// Writes a file so that readers see the old or the new content, never a part: a temporary file in
// the same folder, flushed, then renamed into place.
#include <filesystem>
#include <optional>
#include <string_view>

namespace zemble {

// Writes `data` to `path` atomically. With `mode` the file gets those permission bits (e.g. 0600)
// from its creation on. Parent folders must exist. Throws std::system_error with the path on failure
// and leaves no temporary file behind.
void write_file_atomic(const std::filesystem::path& path, std::string_view data,
                       std::optional<unsigned> mode = std::nullopt);

// Creates `path` with `data` only if it does not exist yet (O_EXCL). Returns false when it existed.
bool create_file_exclusive(const std::filesystem::path& path, std::string_view data,
                           std::optional<unsigned> mode = std::nullopt);

// Reads the whole file; throws std::system_error with the path when it cannot.
std::string read_file(const std::filesystem::path& path);

}  // namespace zemble
