#include "zemble/app_entry.hpp"

#include <iostream>

namespace zemble {

int run_app(SessionRecord&) {
  std::cout << "zemble: the interactive interface is not built yet.\n";
  return 0;
}

}  // namespace zemble
