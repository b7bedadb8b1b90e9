#pragma once
// Creates `.zemblerc` with DEFAULT_PROJECT_CONFIG when nothing exists at its path. Never
// overwrites; a failed write is logged as a warning and not raised.
namespace zemble::config {

void create_config_defaults();

}  // namespace zemble::config
