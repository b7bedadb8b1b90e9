#pragma once
// The one SessionRecord of the run, handed out whole or by part. The parts are live objects, never
// copies. Cheap to call; get_project_state may also be called from a worker thread.
#include "zemble/session_record.hpp"

namespace zemble {

SessionRecord& get_state();
ProjectState& get_project_state();
WorkflowState& get_workflow_state();
ChatState& get_chat_state();

// Replaces the run's record with a fresh one (working directory read now). For the program's entry
// before start-up, and for tests; never while the loop runs work that holds parts.
SessionRecord& reset_state();

}  // namespace zemble
