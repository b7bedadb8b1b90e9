#include "zemble/env.hpp"

#include <cstdlib>

namespace zemble::env {

std::string setting(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}

}  // namespace zemble::env
