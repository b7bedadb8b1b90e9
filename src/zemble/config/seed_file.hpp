#pragma once
// Shared by the writers of seeded files (.zemblerc, .zembleignore).
#include <filesystem>
#include <string_view>

namespace zemble::config {

// Creates `path` holding `content` when nothing at all exists there (a dangling link counts as
// something), prints "\nCreated <path>" in green, and logs a failed write as a warning. The file is
// created exclusively, so a file that appears meanwhile is never overwritten. Only a failing
// existence test throws.
void seed_file(const std::filesystem::path& path, std::string_view content);

}  // namespace zemble::config
