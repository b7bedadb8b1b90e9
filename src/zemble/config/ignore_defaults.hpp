#pragma once
// The content a new project ignore file receives: gitignore patterns by section, starting with the
// program's own files. Constant for the whole run.
#include <string_view>

namespace zemble::config {

extern const std::string_view IGNORE_DEFAULTS;

}  // namespace zemble::config
