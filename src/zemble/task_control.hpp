#pragma once
// The reset of all running work, bound to Ctrl+R: stops what the system is doing and gives the
// command prompt back without leaving the application.
#include "zemble/support/task.hpp"

namespace zemble {

// Prints the yellow reset notice first. In CHAT mode it ends the chat only: command mode, the chat
// answer task cancelled and awaited, thinking level DEFAULT, the prompt given back, a pending chat
// input cancelled and the pane emptied. Otherwise it cancels a pending wait for text or a key, then
// the goal, goal-iteration, goal-set, initialisation, re-index and browser sign-in tasks one at a
// time (each awaited until it has ended; errors other than the cancellation are logged, never
// raised), and gives the prompt back when anything was stopped or the input was not ready for a
// command. Loop thread.
Awaitable<void> abort_process();

}  // namespace zemble
