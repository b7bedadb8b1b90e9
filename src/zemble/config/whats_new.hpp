#pragma once
// What changed in this release; printed once at start-up, in order.
#include <string>
#include <vector>

namespace zemble::config {

extern const std::vector<std::string> WHATS_NEW;

}  // namespace zemble::config
