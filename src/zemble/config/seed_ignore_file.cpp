#include "zemble/config/seed_ignore_file.hpp"

#include <string>

#include "zemble/config/ignore_defaults.hpp"
#include "zemble/config/seed_file.hpp"
#include "zemble/env.hpp"
#include "zemble/state.hpp"

namespace zemble::config {

void seed_ignore_file() {
  // The file ends with an empty line: the defaults end with a line feed and one more follows.
  seed_file(get_project_state().project_root / env::PROJECT_IGNORE_FILE,
            std::string(IGNORE_DEFAULTS) + "\n");
}

}  // namespace zemble::config
