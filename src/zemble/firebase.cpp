// Token upkeep shares one refresh among concurrent callers: the first caller that finds the token
// expiring starts it as a task; later callers with the same refresh token await that task. Each
// caller applies the outcome only while the session still holds the refresh token the refresh
// started from, so a stale refresh (the user signed in again, or a newer refresh already renewed the
// pair) neither overwrites nor signs out the session.
#include "zemble/firebase.hpp"

#include <sodium.h>

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/firebase_project.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"

namespace zemble {
namespace {

// Used both when the session has no id token at all and when a refresh leaves it without one.
constexpr const char* kNoToken = "Authentication token requested but not available.";

void sodium_ready() {
  // sodium_init returns 1 when already initialised, so repeated calls pass; only a negative value
  // is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

std::string b64_encode(const unsigned char* data, std::size_t size) {
  // The encoded length counts the terminating NUL, which is trimmed off below.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

// Throws std::invalid_argument when `text` is not Base64 of the variant.
std::string b64_decode(const std::string& text, int variant) {
  // The buffer allows 3 bytes per 4 characters plus slack, e.g. 44 characters give a 36-byte
  // buffer; len receives the real decoded size, 32 for a 32-byte key.
  std::string out(text.size() * 3 / 4 + 3, '\0');
  std::size_t len = 0;
  // No characters are ignored, so any character outside the variant's alphabet fails the decode.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &len, nullptr, variant) != 0)
    throw std::invalid_argument("invalid Base64 text");
  out.resize(len);
  return out;
}

// Lets callers treat an absent token and an empty one alike.
std::string empty_if_absent(const std::optional<std::string>& s) { return s.value_or(""); }

// POST `body` as JSON and return the decoded reply; raises the HTTP layer's errors.
Awaitable<Json> post_json(std::string url, Json body, std::string what) {
  http::Request request;
  request.method = "POST";
  request.url = std::move(url);
  http::set_json_body(request, body);
  const http::Response response = co_await http::send(std::move(request));
  http::raise_for_status(response, what);
  co_return response.json();
}

Awaitable<Json> document_request(std::string method, std::string url, std::optional<Json> fields,
                                 std::string id_token) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  // The id token comes from the caller on each call, not from the session state.
  request.headers.emplace_back("Authorization", "Bearer " + id_token);
  // GET and DELETE pass no fields and so send no body; the others wrap the data under "fields".
  if (fields) {
    Json body = Json::object();
    body["fields"] = std::move(*fields);
    http::set_json_body(request, body);
  }
  const std::string what = "Document store " + request.method;
  const http::Response response = co_await http::send(std::move(request));
  http::raise_for_status(response, what);
  co_return response.json();
}

void check_segment(const std::string& segment, const std::string& path) {
  // Empty, "." and ".." segments are refused, so the joined address keeps exactly one segment per
  // part given.
  if (segment.empty() || segment == "." || segment == "..")
    throw ZembleError("Invalid document store path: \"" + path + "\"");
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The one refresh in flight, if any, and the refresh token it trades.
struct InflightRefresh {
  // Every caller that reuses the slot awaits this same task.
  TaskOf<Json> task;
  std::string refresh_token;
};
// One global slot: a refresh for a different refresh token replaces it instead of running
// alongside it.
std::optional<InflightRefresh> g_refresh;

// Clears all three token and user fields together, leaving the rest of the auth state as it was.
void sign_out_session(AuthState& auth) {
  auth.firebase_id_token.reset();
  auth.user_id.reset();
  auth.firebase_refresh_token.reset();
}

}  // namespace

// --- addresses ---

std::string get_functions_base_url() {
  // When CLOUD_URL is set, every service is reached under that single base with its own suffix;
  // otherwise each uses its own host.
  const std::string cloud = env::CLOUD_URL();
  if (!cloud.empty()) return cloud + "/functions";
  return std::string("https://") + FIREBASE_REGION + "-" + FIREBASE_PROJECT_ID() + "." + env::FUNCTIONS_DOMAIN();
}

std::string get_firestore_base_url() {
  const std::string cloud = env::CLOUD_URL();
  const std::string host = cloud.empty() ? "https://" + env::FIRESTORE_HOST() : cloud + "/firestore";
  // The project id is percent-encoded because it sits inside a path segment.
  return host + "/v1/projects/" + http::percent_encode(FIREBASE_PROJECT_ID()) + "/databases/(default)/documents";
}

std::string get_identity_base_url() {
  const std::string cloud = env::CLOUD_URL();
  return cloud.empty() ? "https://" + env::IDENTITY_HOST() : cloud + "/identity";
}

std::string get_token_base_url() {
  const std::string cloud = env::CLOUD_URL();
  return cloud.empty() ? "https://" + env::TOKEN_HOST() : cloud + "/securetoken";
}

// --- cloud functions ---

std::string _sealed_box_encrypt(const Json& payload) {
  try {
    // Compact JSON with non-ASCII characters escaped, so the sealed message is ASCII.
    const std::string message = py::dumps_compact(payload, /*ensure_ascii=*/true);
    const std::string key = b64_decode(env::SEALED_BOX_SERVER_PUBLIC_KEY_B64(), sodium_base64_VARIANT_ORIGINAL);
    // The decoded key must be exactly crypto_box_PUBLICKEYBYTES (32) long before sealing.
    if (key.size() != crypto_box_PUBLICKEYBYTES)
      throw std::invalid_argument("Invalid server public key length; expected 32 bytes");
    sodium_ready();
    // A sealed box is the message plus crypto_box_SEALBYTES of ephemeral public key and
    // authentication tag.
    std::string box(message.size() + crypto_box_SEALBYTES, '\0');
    if (crypto_box_seal(reinterpret_cast<unsigned char*>(box.data()),
                        reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                        reinterpret_cast<const unsigned char*>(key.data())) != 0)
      throw std::runtime_error("sealing failed");
    return b64_encode(reinterpret_cast<const unsigned char*>(box.data()), box.size());
  } catch (const std::exception& e) {
    // Every failure, including a bad key or bad Base64, surfaces as one ZembleError that keeps the
    // original exception.
    throw ZembleError(std::string("Failed to encrypt request payload: ") + e.what(), std::current_exception());
  }
}

Awaitable<Json> trigger_function(std::string firebase_function, Json payload, TriggerOptions options) {
  HeaderList headers;
  // set_header replaces a header of the same name in place, so later values win: the auth key,
  // then Authorization, then additional_headers, then the encryption flag, which the additional
  // headers therefore cannot override.
  headers.emplace_back(env::AUTH_HEADER_NAME(), env::ENCRYPTED_AUTH_KEY());
  auto set_header = [&headers](const std::string& name, const std::string& value) {
    for (auto& [n, v] : headers)
      if (n == name) {
        v = value;
        return;
      }
    headers.emplace_back(name, value);
  };

  if (options.use_auth_token) {
    std::string token;
    // A caller-supplied id token is used as given, with no expiry check or refresh.
    if (options.id_token) {
      token = *options.id_token;
    } else {
      // With no stored token it fails before any refresh; after ensure_valid_token the token is
      // read again, since a refresh may have replaced it or signed the session out.
      if (empty_if_absent(get_state().auth.firebase_id_token).empty()) throw ZembleError(kNoToken);
      co_await ensure_valid_token();
      token = empty_if_absent(get_state().auth.firebase_id_token);
      if (token.empty()) throw ZembleError(kNoToken);
    }
    set_header("Authorization", "Bearer " + token);
  }

  http::Request request;
  request.method = "POST";
  request.url = get_functions_base_url() + "/" + env::API_VERSION() + "_" + firebase_function;
  for (const auto& [name, value] : options.additional_headers) set_header(name, value);
  if (options.encrypt) {
    set_header(env::ENCRYPTION_HEADER_NAME(), "true");
    request.body = _sealed_box_encrypt(payload);
  } else {
    http::set_json_body(request, payload);
  }
  // The collected headers are prepended, so they come ahead of any header already on the request.
  request.headers.insert(request.headers.begin(), headers.begin(), headers.end());
  // Example: 2.5 seconds becomes 2500 ms, used both for the whole request and for connecting.
  const auto timeout = std::chrono::milliseconds(static_cast<long long>(options.timeout_seconds * 1000));
  request.timeout = timeout;
  request.connect_timeout = timeout;

  const http::Response response = co_await http::send(std::move(request));
  http::raise_for_status(response, "Cloud function " + firebase_function);
  co_return response.json();
}

// --- token upkeep ---

std::int64_t get_token_expiry(const std::string& token) {
  // Any malformed token yields 0, which ensure_valid_token treats as already expired.
  try {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1)
      parts.push_back(token.substr(start, dot - start));
    parts.push_back(token.substr(start));
    // A token must have exactly three dot-separated parts; the claims are the middle one, in
    // unpadded URL-safe Base64.
    if (parts.size() != 3) return 0;
    std::string middle = parts[1];
    // The padding the padded decoder needs is restored, e.g. a 10-character part gets "==" to
    // reach 12.
    if (middle.size() % 4 != 0) middle.append(4 - middle.size() % 4, '=');
    const Json claims = Json::parse(b64_decode(middle, sodium_base64_VARIANT_URLSAFE));
    if (!claims.is_object() || !claims.contains("exp")) return 0;
    const Json& exp = claims["exp"];
    if (exp.is_number_integer()) return exp.get<std::int64_t>();
    if (exp.is_number_float()) {
      const double d = exp.get<double>();
      // A fractional expiry is truncated toward zero; NaN or infinity gives 0.
      return std::isfinite(d) ? static_cast<std::int64_t>(std::trunc(d)) : 0;
    }
    // Text is trimmed and parsed as an integer; unparseable text throws and is caught below,
    // giving 0.
    if (exp.is_string()) return std::stoll(py::strip(exp.get<std::string>()));
    return 0;
  } catch (const std::exception&) {
    return 0;
  }
}

Awaitable<Json> refresh_id_token(std::string refresh_token) {
  http::Request request;
  request.method = "POST";
  // The API key goes in the query, and the body is a form, not JSON.
  request.url = get_token_base_url() + "/v1/token?key=" + FIREBASE_API_KEY();
  std::vector<std::pair<std::string, std::string>> form;
  form.emplace_back("grant_type", "refresh_token");
  form.emplace_back("refresh_token", refresh_token);
  http::set_form_body(request, form);
  const http::Response response = co_await http::send(std::move(request));
  http::raise_for_status(response, "Token refresh");
  co_return response.json();
}

Awaitable<void> ensure_valid_token() {
  AuthState& auth = get_state().auth;
  const std::string id_token = empty_if_absent(auth.firebase_id_token);
  const std::string refresh_token = empty_if_absent(auth.firebase_refresh_token);
  // Without both tokens there is nothing to refresh, and the session is left as it is.
  if (id_token.empty() || refresh_token.empty()) co_return;

  std::exception_ptr failure;
  bool refresh_failed = false;
  try {
    // Example: with a 300 s threshold, a token expiring in 200 s is refreshed; an unreadable
    // expiry of 0 always gives a negative margin and so a refresh.
    if (get_token_expiry(id_token) - now_seconds() >= TOKEN_REFRESH_THRESHOLD_SECONDS) co_return;
    // An unfinished task is reused only when it trades the same refresh token; a finished task, or
    // one for another token, is replaced by a new one.
    if (!g_refresh || g_refresh->task.done() || g_refresh->refresh_token != refresh_token)
      g_refresh = InflightRefresh{spawn_task_of(refresh_id_token(refresh_token), "token refresh"), refresh_token};
    // A copy of the task is awaited, so another caller replacing the slot meanwhile does not
    // disturb this await.
    const TaskOf<Json> task = g_refresh->task;
    try {
      const Json reply = co_await task.get();
      if (!reply.is_object()) throw ZembleInvalidResponseError("The token service's answer is not a record");
      // Someone else (a newer refresh, a new sign-in, a sign-out) changed the pair meanwhile.
      if (auth.firebase_refresh_token != refresh_token) co_return;
      auto text_or_absent = [&reply](const char* key) -> std::optional<std::string> {
        if (reply.contains(key) && reply[key].is_string()) return reply[key].get<std::string>();
        return std::nullopt;
      };
      // A missing or non-text field becomes absent; with no refresh token left, later calls return
      // at the early check.
      auth.firebase_id_token = text_or_absent("id_token");
      auth.firebase_refresh_token = text_or_absent("refresh_token");
    } catch (const Cancelled&) {
      throw;
    } catch (const std::exception&) {
      // A cancellation carried inside another exception type still propagates.
      if (is_cancelled(std::current_exception())) throw;
      refresh_failed = true;
    }
    // Sign-out happens only while the session still holds the token whose refresh failed.
    if (refresh_failed && auth.firebase_refresh_token == refresh_token) {
      utils::cout("\nToken refresh failed. Please log in again.", "red");
      sign_out_session(auth);
    }
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    if (is_cancelled(std::current_exception())) throw;
    // Any other error that reaches here signs the session out without the token check that a
    // failed refresh gets.
    failure = std::current_exception();
  }
  if (failure) {
    logger::get_logger("firebase")->error("Error checking token expiry: {}. Assuming token is invalid.",
                                          describe(failure));
    utils::cout("\nError validating session. Please log in again.", "red");
    sign_out_session(auth);
  }
}

// --- identity requests ---
// (Records are built in plain helpers: g++ 12 rejects braced JSON literals inside coroutines.)

namespace {

Json credentials_record(const std::string& email, const std::string& password) {
  Json body = Json::object();
  body["email"] = email;
  body["password"] = password;
  // returnSecureToken asks the identity service to include the id and refresh tokens in its reply.
  body["returnSecureToken"] = true;
  return body;
}

Json oob_record(const char* request_type, const char* key, const std::string& value) {
  Json body = Json::object();
  body["requestType"] = request_type;
  body[key] = value;
  return body;
}

std::string identity_url(const char* operation) {
  // The operation follows "accounts:", e.g. "accounts:signUp", with the API key as a query
  // parameter.
  return get_identity_base_url() + "/v1/accounts:" + operation + "?key=" + FIREBASE_API_KEY();
}

}  // namespace

Awaitable<Json> auth_sign_in(std::string email, std::string password) {
  co_return co_await post_json(identity_url("signInWithPassword"), credentials_record(email, password),
                               std::string("Sign-in"));
}

Awaitable<Json> auth_sign_up(std::string email, std::string password) {
  co_return co_await post_json(identity_url("signUp"), credentials_record(email, password), std::string("Sign-up"));
}

Awaitable<Json> verify_email(std::string id_token) {
  co_return co_await post_json(identity_url("sendOobCode"), oob_record("VERIFY_EMAIL", "idToken", id_token),
                               std::string("Verification e-mail"));
}

Awaitable<Json> send_password_reset_email(std::string email) {
  co_return co_await post_json(identity_url("sendOobCode"), oob_record("PASSWORD_RESET", "email", email),
                               std::string("Password reset e-mail"));
}

Awaitable<Json> get_auth_user_data(std::string id_token) {
  Json body = Json::object();
  body["idToken"] = id_token;
  const Json reply = co_await post_json(identity_url("lookup"), std::move(body), std::string("Account lookup"));
  // The reply must hold a non-empty "users" list; only its first entry is returned.
  if (!reply.is_object() || !reply.contains("users") || !reply["users"].is_array() || reply["users"].empty())
    throw ZembleError("No user data found for the provided idToken.");
  co_return reply["users"][0];
}

// --- document store ---

std::string document_address(const std::string& path, bool collection) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  // Empty segments are kept, so "a//b" or a trailing slash fails check_segment below.
  for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
    segments.push_back(path.substr(start, slash - start));
  segments.push_back(path.substr(start));
  // A collection has an odd number of segments, a document an even one.
  if ((segments.size() % 2 == 1) != collection)
    throw ZembleError("Invalid document store path: \"" + path + "\"");
  std::string out;
  for (const auto& s : segments) {
    check_segment(s, path);
    // Each segment is percent-encoded on its own, so characters such as spaces cannot change the
    // address's structure.
    out += "/" + http::percent_encode(s);
  }
  return get_firestore_base_url() + out;
}

std::string update_mask_query(const Json& data) {
  std::string query;
  // Example: {"a":1,"b":2} gives "updateMask.fieldPaths=a&updateMask.fieldPaths=b", naming only
  // the top-level keys sent.
  for (const auto& [key, value] : data.items()) {
    if (!query.empty()) query += "&";
    query += "updateMask.fieldPaths=" + http::percent_encode(key);
  }
  return query;
}

Awaitable<Json> get_document(std::string document_path, std::string id_token) {
  co_return co_await document_request(std::string("GET"), document_address(document_path, false), std::nullopt, id_token);
}

Awaitable<Json> create_document(std::string collection, std::optional<std::string> document_id, Json data,
                                std::string id_token) {
  std::string url = document_address(collection, true);
  // An empty id is treated like no id, and no documentId query is added.
  if (document_id && !document_id->empty()) {
    // The id is checked as a single segment, and its own text is used as the path in the error
    // message.
    check_segment(*document_id, *document_id);
    url += "?documentId=" + http::percent_encode(*document_id);
  }
  co_return co_await document_request(std::string("POST"), url, std::move(data), id_token);
}

Awaitable<Json> update_document(std::string document_path, Json data, std::string id_token) {
  // A non-record or empty record is refused before any request, since its update mask would name
  // no fields.
  if (!data.is_object() || data.empty())
    throw ZembleError("Refusing to update document \"" + document_path + "\" without fields");
  const std::string url = document_address(document_path, false) + "?" + update_mask_query(data);
  co_return co_await document_request(std::string("PATCH"), url, std::move(data), id_token);
}

Awaitable<Json> overwrite_document(std::string document_path, Json data, std::string id_token) {
  // PUT is sent with no update mask, unlike update_document.
  co_return co_await document_request(std::string("PUT"), document_address(document_path, false), std::move(data), id_token);
}

Awaitable<Json> delete_document(std::string document_path, std::string id_token) {
  co_return co_await document_request(std::string("DELETE"), document_address(document_path, false), std::nullopt, id_token);
}

}  // namespace zemble
