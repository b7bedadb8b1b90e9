// Identity tokens are JWT-shaped: Base64url header and claims, and an HMAC-SHA256 signature with a
// key made at start-up, so only tokens this run issued are accepted.
#include <chrono>
#include <stdexcept>

#include "cloud_state.hpp"

namespace standin {
namespace {

std::string b64(const std::string& bytes, int variant) {
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.find('\0'));
  return out;
}

std::optional<std::string> unb64url(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::string sign(const std::string& data) {
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         cloud_state().token_key);
  return b64(std::string(reinterpret_cast<char*>(mac), sizeof mac), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

long long now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string random_text(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return b64(raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace

CloudState& cloud_state() {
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
  return b64(std::string(reinterpret_cast<const char*>(s.box_public), sizeof s.box_public),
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
  claims["exp"] = iat + cloud_state().token_lifetime_seconds;
  const std::string body = b64(header.dump(), sodium_base64_VARIANT_URLSAFE_NO_PADDING) + "." +
                           b64(claims.dump(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return body + "." + sign(body);
}

std::string issue_refresh_token(const std::string& uid) {
  std::string token = "rt-" + random_text(24);
  cloud_state().refresh_tokens[token] = uid;
  return token;
}

std::optional<std::string> verify_id_token(const std::string& token) {
  const auto dot1 = token.find('.');
  const auto dot2 = token.rfind('.');
  if (dot1 == std::string::npos || dot1 == dot2) return std::nullopt;
  const std::string body = token.substr(0, dot2);
  const std::string mac = sign(body);
  if (mac.size() != token.size() - dot2 - 1 || sodium_memcmp(mac.data(), token.data() + dot2 + 1, mac.size()) != 0)
    return std::nullopt;
  const auto claims_text = unb64url(token.substr(dot1 + 1, dot2 - dot1 - 1));
  if (!claims_text) return std::nullopt;
  const Json claims = Json::parse(*claims_text, nullptr, false);
  if (!claims.is_object() || !claims.contains("exp") || !claims["exp"].is_number_integer()) return std::nullopt;
  if (claims["exp"].get<long long>() <= now()) return std::nullopt;
  return claims.value("user_id", std::string());
}

const Account* find_account_by_uid(const std::string& uid) {
  for (const auto& [email, account] : cloud_state().accounts_by_email)
    if (account.uid == uid) return &account;
  return nullptr;
}

void register_cloud_function(const std::string& name, FunctionHandler handler) {
  std::lock_guard lock(cloud_state().mutex);
  cloud_state().functions[name] = std::move(handler);
}

}  // namespace standin
