#pragma once
// The login component: completes a sign-in, forgets it, keeps the saved sign-in (the refresh token
// under "login" -> "token" of the user settings file, mode 0600) and signs in from it at start-up.
// Loop thread only. Tokens are never logged or printed.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

#include "zemble/support/task.hpp"

namespace zemble {

using Json = nlohmann::ordered_json;

// Signs the session in with a sign-in record {"user_id", "email", "id_token", "refresh_token"}:
// checks the identity token with the identity service (it must name `user_id`), sets AuthState,
// saves the refresh token and prints "\nLogged in as <email>" in green. Throws ZembleError for an
// incomplete record or a token of another user; the HTTP layer's errors pass unchanged.
Awaitable<void> complete_login(Json user_creds);

// The browser flow's {"credentials", "port"} as (credentials when a non-empty record, port).
std::pair<std::optional<Json>, std::optional<int>> extract_credentials(const Json& result);

// The red text shown when a browser sign-in brought back no credentials.
std::string login_failure_message(std::optional<int> chosen_port);

// True when the session holds a signed-in user: a user id and a non-empty identity token.
bool is_logged_in();

// Forgets the in-memory sign-in (every AuthState field).
void clear_authentication_state();
// Removes the saved sign-in from the user settings (session copy and file).
void clear_saved_login_token();
// True when the user settings hold a saved sign-in.
bool has_saved_login_token();

// True when `user_settings` ask for the automatic sign-in: "login" holds a "token" key (whatever
// its value) and its "auto" is truthy or absent. The start-up then leaves the input busy for it.
bool auto_login_expected(const Json& user_settings);

// Start-up: when auto_login_expected, signs in with the saved token and gives the prompt back on
// every way out (the start-up left the input busy). Prints a yellow note when the saved sign-in
// is empty or no longer works; raises only Cancelled.
Awaitable<void> attempt_auto_login();

}  // namespace zemble
