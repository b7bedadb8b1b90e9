#pragma once
// Writes a file so that readers see the old or the new content, never a part: a temporary file in
// the same folder, flushed, then renamed into place. Temporary files are named
// ".<name>.zemble-tmp-<pid>-<random>", so that those a killed writer left behind can be told apart
// and removed later.
#include <filesystem>
#include <optional>
#include <string_view>

namespace zemble {

// What write_file_atomic does when `path` is a symbolic link.
enum class AtLink {
  replace,       // the link is replaced by a plain file
  write_target,  // the file the link leads to is replaced; the link stays
};

// Writes `data` to `path` atomically. With `mode` the file gets those permission bits (e.g. 0600)
// from its creation on; otherwise an existing file keeps its mode and owner. Parent folders must
// exist. Stale temporary files in the folder are removed first. Throws std::system_error with the
// path on failure and leaves no temporary file behind.
void write_file_atomic(const std::filesystem::path& path, std::string_view data,
                       std::optional<unsigned> mode = std::nullopt,
                       AtLink at_link = AtLink::replace);

// Deletes the temporary files of write_file_atomic in `dir` whose writing process is gone. Never
// throws; a missing folder is nothing to do.
void remove_stale_temp_files(const std::filesystem::path& dir);

// Creates `path` with `data` only if it does not exist yet (O_EXCL). Returns false when it existed.
bool create_file_exclusive(const std::filesystem::path& path, std::string_view data,
                           std::optional<unsigned> mode = std::nullopt);

// Reads the whole file; throws std::system_error with the path when it cannot.
std::string read_file(const std::filesystem::path& path);

}  // namespace zemble
