#pragma once
// Short tips; the busy line shows one at random.
#include <string>
#include <vector>

namespace zemble::config {

extern const std::vector<std::string> TIPS;

}  // namespace zemble::config
