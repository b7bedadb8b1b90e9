#pragma once
// The client of the maker's cloud service: named cloud functions (sealed-box payloads), upkeep of the
// signed-in user's identity token, identity requests and document store requests. Every call runs
// on the loop; each request uses its own HTTP transfer (http.hpp). Failures raise: the HTTP layer's
// HttpError / HttpTimeoutError / HttpStatusError reach the caller unchanged (find_cause finds them),
// the client's own failures are ZembleError with a fixed message.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zemble/support/task.hpp"

namespace zemble {

using Json = nlohmann::ordered_json;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Seconds before expiry below which the identity token is refreshed.
inline constexpr int TOKEN_REFRESH_THRESHOLD_SECONDS = 300;

struct TriggerOptions {
  bool use_auth_token = false;
  std::optional<std::string> id_token;  // sent instead of the session's; no refresh then
  HeaderList additional_headers;        // merged after the bearer header (same name replaces)
  double timeout_seconds = 30.0;
  bool encrypt = true;                  // send the payload as a sealed box
};

// Calls cloud function `firebase_function` with `payload` and returns its decoded JSON reply.
// Throws ZembleError "Authentication token requested but not available." when a session token is
// asked for and none is held (also after a failed refresh); nothing is sent then.
Awaitable<Json> trigger_function(std::string firebase_function, Json payload, TriggerOptions options = {});

// The Base64 text of `payload` (compact, ASCII-escaped JSON) sealed to the service's public key.
// Throws ZembleError "Failed to encrypt request payload: ..." on a bad key.
std::string _sealed_box_encrypt(const Json& payload);

std::string get_functions_base_url();
std::string get_firestore_base_url();
std::string get_identity_base_url();  // identity service, up to (not including) "/v1/accounts:..."
std::string get_token_base_url();     // token service, up to (not including) "/v1/token"

// --- token upkeep ---

// The "exp" of a JWT-shaped token in whole seconds since the epoch; 0 when unreadable. Never throws.
std::int64_t get_token_expiry(const std::string& token);
// Trades `refresh_token` at the token service; returns the decoded reply. Raises HTTP errors.
Awaitable<Json> refresh_id_token(std::string refresh_token);
// Refreshes the session's identity token when fewer than 300 s remain. A failed refresh prints
// "\nToken refresh failed. Please log in again." in red and clears the id token, user id and refresh
// token. Raises only Cancelled. Concurrent callers share one refresh; a failure of a refresh whose
// refresh token the session no longer holds changes nothing.
Awaitable<void> ensure_valid_token();

// --- identity requests (all raise the HTTP layer's errors unchanged) ---

Awaitable<Json> auth_sign_in(std::string email, std::string password);
Awaitable<Json> auth_sign_up(std::string email, std::string password);
Awaitable<Json> verify_email(std::string id_token);
Awaitable<Json> send_password_reset_email(std::string email);
// The first record of the lookup's "users"; ZembleError "No user data found for the provided
// idToken." when there is none.
Awaitable<Json> get_auth_user_data(std::string id_token);

// --- document store requests ---
// Paths are "collection/document" (further pairs allowed); each segment is checked (non-empty, not
// "." or "..") and percent-encoded, so no part can change the address. `data` maps field names to
// the store's typed values ({"stringValue": ...}). Throws ZembleError on a bad path.

Awaitable<Json> get_document(std::string document_path, std::string id_token);
Awaitable<Json> create_document(std::string collection, std::optional<std::string> document_id, Json data,
                                std::string id_token);
// Refuses (ZembleError) an empty `data`: without a mask the store would overwrite the document.
Awaitable<Json> update_document(std::string document_path, Json data, std::string id_token);
Awaitable<Json> overwrite_document(std::string document_path, Json data, std::string id_token);
Awaitable<Json> delete_document(std::string document_path, std::string id_token);

// Address pieces, exposed for tests: the encoded collection/document address below the root, and
// the update mask query of `data`.
std::string document_address(const std::string& path, bool collection);
std::string update_mask_query(const Json& data);

}  // namespace zemble
