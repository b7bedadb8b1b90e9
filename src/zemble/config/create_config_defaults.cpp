/*
 * Seeds the project's rc file with the default project configuration, serialised with two-space
 * indentation, through seed_file, which leaves any existing path untouched.
 */
#include "zemble/config/create_config_defaults.hpp"

#include "zemble/config/config_defaults.hpp"
#include "zemble/config/seed_file.hpp"
#include "zemble/env.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::config {

void create_config_defaults() {
  seed_file(get_project_state().project_root / env::PROJECT_RC_FILE,
            py::dumps(DEFAULT_PROJECT_CONFIG, 2));
}

}  // namespace zemble::config
