#pragma once
// Creates the project ignore file with IGNORE_DEFAULTS when nothing exists at its path. Never
// overwrites; a failed write is logged as a warning and not raised.
namespace zemble::config {

void seed_ignore_file();

}  // namespace zemble::config
