// The identity service (accounts, e-mail codes, lookup) and the token service of the stand-in.
#include <httplib.h>

#include "cloud_http.hpp"
#include "zemble/env.hpp"
#include "zemble/firebase_project.hpp"

namespace standin {
namespace {

// Each call issues a new id token; expiresIn is the lifetime in seconds written as a string. It
// reads token_lifetime_seconds, and both callers hold the state mutex when they call it.
Json session_reply(const Account& account, const std::string& refresh_token, const char* kind) {
  Json out = Json::object();
  out["kind"] = kind;
  out["localId"] = account.uid;
  out["email"] = account.email;
  out["idToken"] = issue_id_token(account);
  out["refreshToken"] = refresh_token;
  out["expiresIn"] = std::to_string(cloud_state().token_lifetime_seconds);
  return out;
}

std::optional<Json> json_body(const httplib::Request& req, httplib::Response& res) {
  Json body = Json::parse(req.body, nullptr, false);
  if (!body.is_object()) {
    send_error(res, 400, "INVALID_JSON");
    return std::nullopt;
  }
  return body;
}

// A missing or non-string field becomes "", which the callers' checks treat as absent.
std::string text_of(const Json& body, const char* key) {
  return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

constexpr double NEW_ACCOUNT_BALANCE = 25.0;  // dollars

void sign_up(const httplib::Request& req, httplib::Response& res) {
  if (!check_api_key(req, res)) return;
  auto body = json_body(req, res);
  if (!body) return;
  const std::string email = text_of(*body, "email"), password = text_of(*body, "password");
  // Only requires a non-empty value containing '@', so "a@" passes.
  if (email.empty() || email.find('@') == std::string::npos) return send_error(res, 400, "INVALID_EMAIL");
  // size() counts bytes, so a multi-byte password can pass with fewer than 6 characters.
  if (password.size() < 6) return send_error(res, 400, "WEAK_PASSWORD : Password should be at least 6 characters");
  const std::string password_hash = hash_password(password);  // slow on purpose: outside the lock
  CloudState& s = cloud_state();
  std::lock_guard lock(s.mutex);
  // The duplicate check runs under the lock after hashing, so two sign-ups with one email cannot
  // both create an account; the later one gets EMAIL_EXISTS.
  if (s.accounts_by_email.count(email)) return send_error(res, 400, "EMAIL_EXISTS");
  // The uid comes from a counter: with next_uid at 3 it is "uid3" and the counter moves to 4. New
  // accounts start unverified.
  Account account{"uid" + std::to_string(s.next_uid++), email, password_hash, false};
  s.accounts_by_email[email] = account;
  // A new account can pay for a few goals, so a person who just signed up can run one.
  s.billing[account.uid] = Json{{"balance", NEW_ACCOUNT_BALANCE}, {"card", false}};
  // The refresh token is issued before persist_state, so it is saved together with the new account
  // and its billing record.
  const Json reply = session_reply(account, issue_refresh_token(account.uid), "identitytoolkit#SignupNewUserResponse");
  persist_state();
  send_json(res, 200, reply);
}

void sign_in(const httplib::Request& req, httplib::Response& res) {
  if (!check_api_key(req, res)) return;
  auto body = json_body(req, res);
  if (!body) return;
  const std::string email = text_of(*body, "email");
  CloudState& s = cloud_state();
  std::string stored_hash;
  {
    std::lock_guard lock(s.mutex);
    const auto it = s.accounts_by_email.find(email);
    if (it == s.accounts_by_email.end()) return send_error(res, 400, "EMAIL_NOT_FOUND");
    stored_hash = it->second.password_hash;
  }
  // The password is compared outside the lock, so one slow check does not hold up other requests.
  if (!password_matches(stored_hash, text_of(*body, "password"))) return send_error(res, 400, "INVALID_PASSWORD");
  std::lock_guard lock(s.mutex);
  const auto it = s.accounts_by_email.find(email);
  // The account is looked up again because the map may have changed while the lock was released.
  if (it == s.accounts_by_email.end()) return send_error(res, 400, "EMAIL_NOT_FOUND");
  // Every sign-in issues a fresh refresh token and persists it.
  Json reply = session_reply(it->second, issue_refresh_token(it->second.uid), "identitytoolkit#VerifyPasswordResponse");
  reply["registered"] = true;
  persist_state();
  send_json(res, 200, reply);
}

void send_oob_code(const httplib::Request& req, httplib::Response& res) {
  if (!check_api_key(req, res)) return;
  auto body = json_body(req, res);
  if (!body) return;
  const std::string type = text_of(*body, "requestType");
  CloudState& s = cloud_state();
  std::lock_guard lock(s.mutex);
  std::string email;
  // VERIFY_EMAIL takes the email from the id token's account, while PASSWORD_RESET takes it from
  // the body and requires an existing account; any other type is refused.
  if (type == "VERIFY_EMAIL") {
    const auto uid = verify_id_token(text_of(*body, "idToken"));
    const Account* account = uid ? find_account_by_uid(*uid) : nullptr;
    if (!account) return send_error(res, 400, "INVALID_ID_TOKEN");
    email = account->email;
  } else if (type == "PASSWORD_RESET") {
    email = text_of(*body, "email");
    if (!s.accounts_by_email.count(email)) return send_error(res, 400, "EMAIL_NOT_FOUND");
  } else {
    return send_error(res, 400, "INVALID_REQ_TYPE");
  }
  // Only the request type and email are recorded; no code value is made and nothing is persisted.
  s.oob_codes.push_back(Json{{"requestType", type}, {"email", email}});
  send_json(res, 200, Json{{"kind", "identitytoolkit#GetOobConfirmationCodeResponse"}, {"email", email}});
}

void lookup(const httplib::Request& req, httplib::Response& res) {
  if (!check_api_key(req, res)) return;
  auto body = json_body(req, res);
  if (!body) return;
  CloudState& s = cloud_state();
  std::lock_guard lock(s.mutex);
  const auto uid = verify_id_token(text_of(*body, "idToken"));
  const Account* account = uid ? find_account_by_uid(*uid) : nullptr;
  if (!account) return send_error(res, 400, "INVALID_ID_TOKEN");
  // The reply's users array always holds exactly this one account.
  Json user = {{"localId", account->uid}, {"email", account->email}, {"emailVerified", account->email_verified}};
  send_json(res, 200, Json{{"kind", "identitytoolkit#GetAccountInfoResponse"}, {"users", Json::array({user})}});
}

// Token service: form-encoded refresh. The refresh token stays valid (it is not rotated).
void refresh(const httplib::Request& req, httplib::Response& res) {
  if (!check_api_key(req, res)) return;
  // grant_type and refresh_token are read as request parameters, which covers form-encoded bodies.
  if (req.get_param_value("grant_type") != "refresh_token") return send_error(res, 400, "INVALID_GRANT_TYPE");
  const std::string token = req.get_param_value("refresh_token");
  CloudState& s = cloud_state();
  std::lock_guard lock(s.mutex);
  const auto uid = refresh_token_uid(token);
  const Account* account = uid ? find_account_by_uid(*uid) : nullptr;
  // An unknown token and a token whose account no longer exists both give INVALID_REFRESH_TOKEN.
  if (!account) return send_error(res, 400, "INVALID_REFRESH_TOKEN");
  Json out = Json::object();
  out["access_token"] = issue_id_token(*account);
  out["expires_in"] = std::to_string(s.token_lifetime_seconds);
  out["token_type"] = "Bearer";
  out["refresh_token"] = token;
  // access_token and id_token hold the same newly issued token.
  out["id_token"] = out["access_token"];
  out["user_id"] = account->uid;
  out["project_id"] = zemble::FIREBASE_PROJECT_ID();
  send_json(res, 200, out);
}

}  // namespace

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, Json{{"error", {{"code", status}, {"message", message}}}});
}

bool check_api_key(const httplib::Request& req, httplib::Response& res) {
  // The expected key is the ZEMBLE_FIREBASE_API_KEY setting, or STANDIN_API_KEY when that setting
  // is not given.
  if (req.get_param_value("key") == zemble::env::setting("ZEMBLE_FIREBASE_API_KEY", zemble::STANDIN_API_KEY))
    return true;
  send_error(res, 400, "API key not valid. Please pass a valid API key.");
  return false;
}

std::optional<std::string> bearer_uid(const httplib::Request& req) {
  const std::string header = req.get_header_value("Authorization");
  // A missing header reads as "", which fails the case-sensitive "Bearer " check; substr(7) skips
  // that prefix.
  if (header.rfind("Bearer ", 0) != 0) return std::nullopt;
  std::lock_guard lock(cloud_state().mutex);
  return verify_id_token(header.substr(7));
}

void register_identity_routes(httplib::Server& server) {
  // Each identity and token endpoint maps to its handler above.
  server.Post("/identity/v1/accounts:signUp", sign_up);
  server.Post("/identity/v1/accounts:signInWithPassword", sign_in);
  server.Post("/identity/v1/accounts:sendOobCode", send_oob_code);
  server.Post("/identity/v1/accounts:lookup", lookup);
  server.Post("/securetoken/v1/token", refresh);
}

}  // namespace standin
