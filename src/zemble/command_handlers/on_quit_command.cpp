/*
 * Handles /quit by asking the running TUI to exit; when there is no TUI it does nothing.
 */
#include "zemble/command_handlers/on_quit_command.hpp"

#include "zemble/state.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::command_handlers {

void on_quit_command() {
  if (ZembleTui* tui = get_state().tui) tui->exit();
}

}  // namespace zemble::command_handlers
