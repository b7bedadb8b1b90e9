/*
 * Empties the running terminal application's output log, found by its output-area id; without an
 * application nothing happens.
 */
#include "zemble/command_handlers/on_clear_command.hpp"

#include "zemble/state.hpp"
#include "zemble/tui/rich_log.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::command_handlers {

void on_clear_command() {
  ZembleTui* tui = get_state().tui;
  if (!tui) return;
  tui->query_one<tui::RichLog>(ZembleTui::kOutputArea).clear();
}

}  // namespace zemble::command_handlers
