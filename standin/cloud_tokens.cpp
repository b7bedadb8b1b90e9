// Identity tokens are JWT-shaped: Base64url header and claims, and an HMAC-SHA256 signature with the
// stand-in's key (kept in its data folder), so only tokens the stand-in issued are accepted.
#include <chrono>
#include <stdexcept>

#include "cloud_state.hpp"

namespace standin {
namespace {

// HMAC-SHA256 with the token key, encoded URL-safe without padding: 32 bytes become 43 characters.
std::string sign(const std::string& data) {
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         cloud_state().token_key);
  return base64(std::string(reinterpret_cast<char*>(mac), sizeof mac), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

long long now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// For example, 24 random bytes become 32 URL-safe characters.
std::string random_text(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return base64(raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

// Refresh tokens are kept as their hash, so the data folder holds no usable token.
std::string token_digest(const std::string& token) {
  // An unkeyed generic hash of the default 32 bytes, so the same token always maps to the same
  // stored key.
  unsigned char digest[crypto_generichash_BYTES];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     nullptr, 0);
  return base64(std::string(reinterpret_cast<char*>(digest), sizeof digest), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace

std::string base64(const std::string& bytes, int variant) {
  // The encoded length counts a terminating NUL, and cutting at the first NUL removes it.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.find('\0'));
  return out;
}

std::optional<std::string> from_base64(const std::string& text, int variant) {
  // Decoded data is never longer than its text, so the text's size is enough room. `len` gives the
  // real size, and with no characters to ignore, whitespace fails.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, variant) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

CloudState& cloud_state() {
  // Runs once, on the first call. It starts libsodium and makes a fresh key pair and token key,
  // which open_data_dir replaces when it loads stored ones. The instance is never freed.
  static CloudState* state = [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    auto* s = new CloudState();
    crypto_box_keypair(s->box_public, s->box_secret);
    crypto_auth_hmacsha256_keygen(s->token_key);
    return s;
  }();
  return *state;
}

std::string public_key_b64() {
  const CloudState& s = cloud_state();
  return base64(std::string(reinterpret_cast<const char*>(s.box_public), sizeof s.box_public),
             sodium_base64_VARIANT_ORIGINAL);
}

std::string issue_id_token(const Account& account) {
  const long long iat = now();
  Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  Json claims = Json::object();
  claims["iss"] = "zemble-standin";
  claims["sub"] = account.uid;
  claims["user_id"] = account.uid;
  claims["email"] = account.email;
  claims["iat"] = iat;
  // For example, iat 1000 with a lifetime of 3600 gives exp 4600.
  claims["exp"] = iat + cloud_state().token_lifetime_seconds;
  // The signature covers the header and claims with the dot between them, the same text
  // verify_id_token re-signs.
  const std::string body = base64(header.dump(), sodium_base64_VARIANT_URLSAFE_NO_PADDING) + "." +
                           base64(claims.dump(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return body + "." + sign(body);
}

std::string issue_refresh_token(const std::string& uid) {
  // "rt-" plus 32 characters. Only the digest is recorded, so the returned text is the only copy
  // of the token.
  std::string token = "rt-" + random_text(24);
  cloud_state().refresh_tokens[token_digest(token)] = uid;
  return token;
}

std::optional<std::string> refresh_token_uid(const std::string& token) {
  const auto& tokens = cloud_state().refresh_tokens;
  const auto it = tokens.find(token_digest(token));
  if (it == tokens.end()) return std::nullopt;
  return it->second;
}

std::string hash_password(const std::string& password) {
  char out[crypto_pwhash_STRBYTES];
  // Uses libsodium's interactive limits. A failure is reported as running out of memory.
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("out of memory while hashing a password");
  return out;
}

bool password_matches(const std::string& hash, const std::string& password) {
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::optional<std::string> verify_id_token(const std::string& token) {
  // At least two dots are needed, since dot1 equal to dot2 means there is only one. The signature
  // is what follows the last dot, and it covers everything before that dot.
  const auto dot1 = token.find('.');
  const auto dot2 = token.rfind('.');
  if (dot1 == std::string::npos || dot1 == dot2) return std::nullopt;
  const std::string body = token.substr(0, dot2);
  const std::string mac = sign(body);
  // The lengths are compared first, so sodium_memcmp never reads past the token, and the
  // comparison takes the same time wherever bytes differ.
  if (mac.size() != token.size() - dot2 - 1 || sodium_memcmp(mac.data(), token.data() + dot2 + 1, mac.size()) != 0)
    return std::nullopt;
  const auto claims_text = from_base64(token.substr(dot1 + 1, dot2 - dot1 - 1), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  if (!claims_text) return std::nullopt;
  const Json claims = Json::parse(*claims_text, nullptr, false);
  if (!claims.is_object() || !claims.contains("exp") || !claims["exp"].is_number_integer()) return std::nullopt;
  // A token whose exp equals now is already expired: exp 4600 is rejected at time 4600.
  if (claims["exp"].get<long long>() <= now()) return std::nullopt;
  // The uid comes from user_id, and is "" when that claim is missing.
  return claims.value("user_id", std::string());
}

const Account* find_account_by_uid(const std::string& uid) {
  // A linear scan, since accounts are keyed by email, not uid.
  for (const auto& [email, account] : cloud_state().accounts_by_email)
    if (account.uid == uid) return &account;
  return nullptr;
}

void register_cloud_function(const std::string& name, FunctionHandler handler) {
  std::lock_guard lock(cloud_state().mutex);
  // Registering a name again replaces the earlier handler.
  cloud_state().functions[name] = std::move(handler);
}

}  // namespace standin
