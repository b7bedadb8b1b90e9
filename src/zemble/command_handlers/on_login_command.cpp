/*
 * Runs /login. It disables input, spawns the browser sign-in as its own task recorded in
 * browser_signin_task and awaits its result through signin_result. With credentials it completes
 * the login; without them it clears the authentication state and reports a failure. Cancellation
 * is passed on. Other exceptions are caught, then logged, shown in red and tracked. GivePromptBack
 * restores the prompt on every way out.
 */
#include "zemble/command_handlers/on_login_command.hpp"

#include "zemble/analytics.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/firebase_browser_signin.hpp"
#include "zemble/logger.hpp"
#include "zemble/login.hpp"
#include "zemble/state.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::command_handlers {
namespace {

// Calls receive_command from its destructor, so the prompt comes back however the coroutine
// leaves, including by a thrown cancellation.
struct GivePromptBack {
  ~GivePromptBack() { utils::receive_command(); }
};

// The flow's result; a cancelled wait cancels the flow too (its server is then stopped).
Awaitable<Json> signin_result(TaskOf<Json> signin) {
  std::exception_ptr error;
  try {
    co_await signin.wait();
  } catch (...) {
    error = std::current_exception();
  }
  // The field is cleared only while it still holds this flow's task, so a newer sign-in recorded
  // meanwhile is kept.
  if (get_state().tasks.browser_signin_task == signin) get_state().tasks.browser_signin_task.reset();
  if (error) {
    // When the wait itself failed, for example by cancellation, while the flow is still running,
    // the flow is cancelled and joined before the error is rethrown.
    if (!signin.done()) {
      signin.cancel();
      co_await signin.join();
    }
    std::rethrow_exception(error);
  }
  co_return signin.result();
}

void print_fallback_link(int, const std::string& url) {
  tui::StyledText text;
  text.append("\nIf the login page did not automatically open, visit: ");
  text.append(url, "blue link " + url);
  utils::cout(text);
}

}  // namespace

Awaitable<void> on_login_command(std::optional<std::vector<std::string>>) {
  if (ZembleTui* tui = get_state().tui) tui->disable_input("Logging you in");
  GivePromptBack prompt;

  std::exception_ptr failure;
  try {
    // A task of its own, so the reset key can end the sign-in (and with it its local server).
    TaskOf<Json> signin = spawn_task_of(authenticate_via_browser(std::nullopt, std::nullopt, print_fallback_link),
                                        "browser sign-in");
    get_state().tasks.browser_signin_task = signin;
    auto waiting = signin_result(signin);  // apart from co_await: g++ 12 and temporaries
    const Json result = co_await std::move(waiting);
    auto [user_creds, chosen_port] = extract_credentials(result);
    // Missing credentials and an empty credential set both count as a failed login, not as an
    // error.
    if (!user_creds || user_creds->empty()) {
      clear_authentication_state();
      utils::cout(login_failure_message(chosen_port), "red");
      analytics::track_login_failure("Unable to login");
    } else {
      co_await complete_login(std::move(*user_creds));
    }
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception&) {
    // An exception that is_cancelled recognises is passed on rather than reported as a login
    // failure.
    if (is_cancelled(std::current_exception())) throw;
    failure = std::current_exception();
  }
  if (failure) {
    clear_authentication_state();
    logger::get_logger("on_login_command")->error("Login failed before completion. {}", describe(failure));
    utils::cout("\nUnable to complete login. Please try logging in again.", "red");
    analytics::track_login_failure("Unable to initialize user account");
  }
}

}  // namespace zemble::command_handlers
