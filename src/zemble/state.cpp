/*
 * Holds the run's one session record in a function-local static, created on first use; the
 * accessors dereference that slot.
 */
#include "zemble/state.hpp"

namespace zemble {
namespace {
std::unique_ptr<SessionRecord>& slot() {
  static std::unique_ptr<SessionRecord> record = std::make_unique<SessionRecord>();
  return record;
}
}  // namespace

SessionRecord& get_state() { return *slot(); }
ProjectState& get_project_state() { return slot()->project; }
WorkflowState& get_workflow_state() { return slot()->workflow; }
ChatState& get_chat_state() { return slot()->chat; }

SessionRecord& reset_state() {
  // The old record is destroyed here, so references taken earlier dangle.
  slot() = std::make_unique<SessionRecord>();
  return *slot();
}

}  // namespace zemble
