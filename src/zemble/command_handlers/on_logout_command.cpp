/*
 * Handles /logout by clearing the in-memory sign-in and the saved token, then confirming in green.
 */
#include "zemble/command_handlers/on_logout_command.hpp"

#include "zemble/login.hpp"
#include "zemble/utils.hpp"

namespace zemble::command_handlers {

void on_logout_command() {
  clear_authentication_state();
  clear_saved_login_token();
  utils::cout("\nLogout successful!", "green");
}

}  // namespace zemble::command_handlers
