#pragma once
// The stand-in cloud's state: accounts, refresh tokens, documents, the sealed-box key pair, the token
// signing key, recorded analytics and the armed failure modes. One instance per process; every access
// holds `mutex`. The lasting part (keys, accounts, refresh tokens, documents) is kept in the data
// folder (cloud_store.cpp) and written after every change to it.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>

namespace standin {

using Json = nlohmann::ordered_json;

struct Account {
  std::string uid;
  std::string email;
  std::string password_hash;  // crypto_pwhash_str form; the password itself is never kept
  bool email_verified = false;
};

// A reply of a cloud function handler: status and body text (JSON unless a test wants otherwise).
struct FunctionReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

// Handles one cloud function call for the user the bearer token names ("" when none was sent).
using FunctionHandler = std::function<FunctionReply(const std::string& uid, const Json& payload)>;

struct CloudState {
  std::mutex mutex;
  int token_lifetime_seconds = 3600;
  unsigned char box_public[crypto_box_PUBLICKEYBYTES];
  unsigned char box_secret[crypto_box_SECRETKEYBYTES];
  unsigned char token_key[crypto_auth_hmacsha256_KEYBYTES];
  std::map<std::string, Account> accounts_by_email;
  std::map<std::string, std::string> refresh_tokens;  // hash of a refresh token -> uid
  std::map<std::string, Json> documents;              // "collection/doc" -> document record
  std::map<std::string, Json> billing;                // uid -> {"balance", "card"}; kept
  std::vector<Json> analytics;                        // recorded events
  std::vector<Json> oob_codes;                        // e-mail messages "sent"
  std::map<std::string, FunctionHandler> functions;   // by function name (without version prefix)
  // Armed failure: applied to the next `remaining` function calls ("402", "500", "slow", "not-json").
  std::string failure_mode;
  int failure_remaining = 0;
  int slow_ms = 5000;
  int next_uid = 1;
  std::filesystem::path data_dir;  // empty: nothing is kept
};

CloudState& cloud_state();

// `bytes` in Base64 of the given libsodium variant.
std::string base64(const std::string& bytes, int variant);
std::optional<std::string> from_base64(const std::string& text, int variant);

// Base64 (standard) of the sealed-box public key that clients must seal to.
std::string public_key_b64();

// A JWT-shaped identity token for `account`, signed with the stand-in's key, expiring after the lifetime.
std::string issue_id_token(const Account& account);
// A fresh opaque refresh token bound to `uid` (only its hash is kept). Caller holds the mutex.
std::string issue_refresh_token(const std::string& uid);
// The uid bound to a refresh token, or nullopt. Caller holds the mutex.
std::optional<std::string> refresh_token_uid(const std::string& token);
// The uid of a valid, unexpired token signed with the stand-in's key; nullopt otherwise.
std::optional<std::string> verify_id_token(const std::string& token);
// The account with `uid`; caller holds the mutex.
const Account* find_account_by_uid(const std::string& uid);

// Hashes a new account's password; checks a password against the stored hash.
std::string hash_password(const std::string& password);
bool password_matches(const std::string& hash, const std::string& password);

// Writes the lasting state to the data folder (atomically, owner-only); nothing when there is no
// data folder. Caller holds the mutex. Throws std::system_error when the write fails.
void persist_state();

// Lets later areas add cloud functions (relays, billing). Thread-safe.
void register_cloud_function(const std::string& name, FunctionHandler handler);

}  // namespace standin
