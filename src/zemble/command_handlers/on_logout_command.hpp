#pragma once
// /logout: signs the user out.
namespace zemble::command_handlers {

// Forgets the in-memory sign-in and the saved sign-in, then prints "\nLogout successful!" in
// green. Never touches the prompt. Loop thread only; failures propagate.
void on_logout_command();

}  // namespace zemble::command_handlers
