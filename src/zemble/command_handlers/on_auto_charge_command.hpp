#pragma once
// /auto-charge <on|off|status> [charge_amount trigger_balance]: shows and sets the automatic
// top-up (the "balance" block of the user settings).
#include <optional>
#include <string>
#include <vector>

namespace zemble::command_handlers {

// Runs in place on the loop: prints the status, or validates the words (amounts must be finite
// numbers, the charge at least env::MIN_CHARGE, the trigger at least $1.00), changes the block in
// the session's user settings and saves them. A refused command changes nothing. Never touches
// the prompt.
void on_auto_charge_command(std::optional<std::vector<std::string>> params);

}  // namespace zemble::command_handlers
