#pragma once
// Runs the terminal application for the session record the program's entry built. Returns the
// process exit status.
#include "zemble/session_record.hpp"

namespace zemble {

int run_app(SessionRecord& record);

}  // namespace zemble
