/*
 * Signs a session in, either from a browser sign-in record or at start-up from the refresh token
 * saved in the user settings, and forgets sign-ins. Both paths confirm the identity token with
 * get_auth_user_data, then fill the shared AuthState from get_state() and persist the refresh
 * token through login_settings and config::save_user_settings. The "login" object inside
 * user_settings is created on demand by login_settings. attempt_auto_login turns every failure
 * other than cancellation into a warning, a cleared AuthState and a yellow note, and always hands
 * the prompt back through GivePromptBack.
 */
#include "zemble/login.hpp"

#include "zemble/config/config_store.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/firebase.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble {
namespace {

std::shared_ptr<spdlog::logger> login_log() { return logger::get_logger("login"); }

// Gives the value only when `record` is an object and the value is a non-empty string: a missing
// key, a number or "" all give nullopt, so callers treat an empty token exactly like an absent
// one.
std::optional<std::string> text_entry(const Json& record, const char* key) {
  if (record.is_object() && record.contains(key) && record[key].is_string() && !record[key].get<std::string>().empty())
    return record[key].get<std::string>();
  return std::nullopt;
}

// Repairs user_settings in place: a non-object settings value or a missing or non-object "login"
// becomes {}, so the returned reference can always be indexed. These repairs stay in memory until
// a later save.
Json& login_settings() {
  Json& settings = get_state().user_settings;
  if (!settings.is_object()) settings = Json::object();
  if (!settings.contains("login") || !settings["login"].is_object()) settings["login"] = Json::object();
  return settings["login"];
}

void save_login_token(const std::string& refresh_token) {
  Json& login = login_settings();
  // An unchanged token skips the file write, so a refresh that returns the same token costs no
  // disk write.
  if (login.contains("token") && login["token"] == refresh_token) return;
  login["token"] = refresh_token;
  config::save_user_settings(get_state().user_settings);
}

// Runs the prompt hand-back on every way out of the automatic sign-in.
struct GivePromptBack {
  // The destructor runs however the coroutine body ends, by returning or by throwing, Cancelled
  // included.
  ~GivePromptBack() { utils::receive_command(); }
};

}  // namespace

Awaitable<void> complete_login(Json user_creds) {
  const auto user_id = text_entry(user_creds, "user_id");
  const auto id_token = text_entry(user_creds, "id_token");
  if (!user_id || !id_token) throw ZembleError("The sign-in record is incomplete.");
  // The refresh token is optional: without it the session is signed in but nothing is saved.
  const auto refresh_token = text_entry(user_creds, "refresh_token");

  // The record came from a browser page: let the identity service confirm whose token it is.
  const Json user = co_await get_auth_user_data(*id_token);
  // A reply without "localId" compares as "", which never equals user_id because text_entry
  // rejects empty strings.
  if (user.value("localId", std::string()) != *user_id)
    throw ZembleError("The sign-in token does not belong to the signed-in user.");
  // The record's email wins over the identity service's; with neither, the printed name is the
  // user id.
  std::optional<std::string> email = text_entry(user_creds, "email");
  if (!email) email = text_entry(user, "email");

  AuthState& auth = get_state().auth;
  auth.firebase_id_token = id_token;
  auth.firebase_refresh_token = refresh_token;
  auth.user_id = user_id;
  auth.user_email = email;
  if (refresh_token) save_login_token(*refresh_token);
  login_log()->info("Signed in as user {}", *user_id);
  utils::cout("\nLogged in as " + email.value_or(*user_id), "green");
}

std::pair<std::optional<Json>, std::optional<int>> extract_credentials(const Json& result) {
  std::optional<Json> credentials;
  std::optional<int> port;
  if (result.is_object()) {
    if (result.contains("credentials") && result["credentials"].is_object() && !result["credentials"].empty())
      credentials = result["credentials"];
    if (result.contains("port") && result["port"].is_number_integer()) port = result["port"].get<int>();
  }
  return {credentials, port};
}

std::string login_failure_message(std::optional<int> chosen_port) {
  // No port means the local page never started, so no address can be named.
  if (!chosen_port) return "\nLogin failed: the local sign-in page could not be started. Please try /login again.";
  return "\nLogin failed or timed out: no sign-in arrived at http://localhost:" + std::to_string(*chosen_port) +
         ". Please try /login again.";
}

bool is_logged_in() {
  const AuthState& auth = get_state().auth;
  return auth.user_id && auth.firebase_id_token && !auth.firebase_id_token->empty();
}

void clear_authentication_state() { get_state().auth = AuthState{}; }

void clear_saved_login_token() {
  Json& login = login_settings();
  if (!login.contains("token")) return;
  login.erase("token");
  config::save_user_settings(get_state().user_settings);
}

bool has_saved_login_token() {
  const Json& settings = get_state().user_settings;
  return settings.is_object() && settings.contains("login") && text_entry(settings["login"], "token").has_value();
}

bool auto_login_expected(const Json& user_settings) {
  if (!user_settings.is_object() || !user_settings.contains("login")) return false;
  const Json& login = user_settings["login"];
  if (!login.is_object() || !login.contains("token")) return false;
  // Only the presence of "token" is checked here; an empty or non-string token still starts the
  // attempt, which then fails with "No usable sign-in token is saved." and prints the yellow note.
  return !login.contains("auto") || py::truthy(login["auto"]);
}

Awaitable<void> attempt_auto_login() {
  if (!auto_login_expected(get_state().user_settings)) co_return;
  // The start-up left the input busy for this sign-in: every way out gives the prompt back.
  GivePromptBack prompt;
  // auto_login_expected has already proved that "login" is an object.
  const std::optional<std::string> saved = text_entry(get_state().user_settings["login"], "token");

  std::exception_ptr failure;
  try {
    if (!saved) throw ZembleError("No usable sign-in token is saved.");
    const Json reply = co_await refresh_id_token(*saved);
    const auto id_token = text_entry(reply, "id_token");
    if (!id_token) throw ZembleInvalidResponseError("The token service gave no identity token.");
    const Json user = co_await get_auth_user_data(*id_token);
    // When the token service returns no new refresh token, the saved one is kept and re-saved.
    const std::string refresh = text_entry(reply, "refresh_token").value_or(*saved);
    AuthState& auth = get_state().auth;
    auth.firebase_id_token = id_token;
    auth.firebase_refresh_token = refresh;
    // The user id comes from the token reply, else from the identity service's "localId".
    auth.user_id = text_entry(reply, "user_id").value_or(user.value("localId", std::string()));
    auth.user_email = text_entry(user, "email");
    save_login_token(refresh);
    utils::cout("\nLogged in as " + auth.user_email.value_or(*auth.user_id), "green");
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception&) {
    // Catches a cancellation carried inside another exception type, so it is rethrown rather than
    // reported as a failed sign-in.
    if (is_cancelled(std::current_exception())) throw;
    failure = std::current_exception();
  }
  // On failure the in-memory sign-in is cleared, but the saved token stays in the settings.
  if (failure) {
    login_log()->warn("Automatic sign-in failed: {}", describe(failure));
    clear_authentication_state();
    utils::cout("\nAutomatic login failed. Please log in again with /login.", "yellow");
  }
}

}  // namespace zemble
