// Keeps the stand-in's lasting state in its data folder. Secrets (the key pair, the token key) are in
// a file only its owner can read; passwords and refresh tokens are stored as hashes only.
#include "cloud_store.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "cloud_state.hpp"
#include "zemble/support/atomic_file.hpp"

namespace standin {
namespace {

constexpr const char* kStateFile = "state.json";
constexpr const char* kLockFile = "lock";
// from_json rejects any record whose "format" differs from this value, and a missing one counts as
// 0.
constexpr int kFormat = 1;

// Standard Base64 with padding, the same variant read_key decodes.
std::string bytes_b64(const unsigned char* bytes, std::size_t size) {
  return base64(std::string(reinterpret_cast<const char*>(bytes), size), sodium_base64_VARIANT_ORIGINAL);
}

// Returns false if the key is missing, is not a string, is bad Base64 or has the wrong decoded
// length. `out` is written only on success.
bool read_key(const Json& state, const char* name, unsigned char* out, std::size_t size) {
  if (!state.contains(name) || !state[name].is_string()) return false;
  const auto bytes = from_base64(state[name].get<std::string>(), sodium_base64_VARIANT_ORIGINAL);
  if (!bytes || bytes->size() != size) return false;
  std::copy(bytes->begin(), bytes->end(), out);
  return true;
}

// Accounts are stored as an array, and the email key is rebuilt on load. Analytics, e-mail codes,
// functions and the armed failure are not written, so they start empty after a restart.
Json to_json(const CloudState& s) {
  Json accounts = Json::array();
  for (const auto& [email, a] : s.accounts_by_email)
    accounts.push_back(Json{{"uid", a.uid}, {"email", a.email}, {"password_hash", a.password_hash},
                            {"email_verified", a.email_verified}});
  Json out = Json::object();
  out["format"] = kFormat;
  out["box_public"] = bytes_b64(s.box_public, sizeof s.box_public);
  out["box_secret"] = bytes_b64(s.box_secret, sizeof s.box_secret);
  out["token_key"] = bytes_b64(s.token_key, sizeof s.token_key);
  out["next_uid"] = s.next_uid;
  out["accounts"] = accounts;
  out["refresh_tokens"] = Json(s.refresh_tokens);
  out["documents"] = Json(s.documents);
  out["billing"] = Json(s.billing);
  return out;
}

// Loads `state` into `s`; false (and `s` untouched in its keys) when the record is not usable.
bool from_json(const Json& state, CloudState& s) {
  if (!state.is_object() || state.value("format", 0) != kFormat) return false;
  // The keys are decoded into locals first, so a failure in any later check leaves the keys in `s`
  // as they were.
  unsigned char box_public[sizeof s.box_public], box_secret[sizeof s.box_secret], token_key[sizeof s.token_key];
  if (!read_key(state, "box_public", box_public, sizeof box_public) ||
      !read_key(state, "box_secret", box_secret, sizeof box_secret) ||
      !read_key(state, "token_key", token_key, sizeof token_key))
    return false;
  std::map<std::string, Account> accounts;
  std::map<std::string, std::string> refresh_tokens;
  std::map<std::string, Json> documents;
  std::map<std::string, Json> billing;
  // at() and get() throw on a missing part or a wrong type. Any such error makes the whole record
  // unusable, and next_uid, the last step, is then never assigned either.
  try {
    // Accounts are keyed by their email field, so if two entries share an email the later one
    // wins.
    for (const auto& a : state.at("accounts"))
      accounts[a.at("email").get<std::string>()] =
          Account{a.at("uid").get<std::string>(), a.at("email").get<std::string>(),
                  a.at("password_hash").get<std::string>(), a.value("email_verified", false)};
    for (const auto& [hash, uid] : state.at("refresh_tokens").items()) refresh_tokens[hash] = uid.get<std::string>();
    for (const auto& [path, doc] : state.at("documents").items()) documents[path] = doc;
    // Older state files have no billing part.
    if (auto it = state.find("billing"); it != state.end() && it->is_object())
      for (const auto& [uid, account] : it->items()) billing[uid] = account;
    s.next_uid = state.at("next_uid").get<int>();
  } catch (const Json::exception&) {
    return false;
  }
  // The state is changed only here, after every part has been read.
  std::copy(std::begin(box_public), std::end(box_public), s.box_public);
  std::copy(std::begin(box_secret), std::end(box_secret), s.box_secret);
  std::copy(std::begin(token_key), std::end(token_key), s.token_key);
  // The local copies of the two secrets are wiped. The public key needs no wiping.
  sodium_memzero(box_secret, sizeof box_secret);
  sodium_memzero(token_key, sizeof token_key);
  s.accounts_by_email = std::move(accounts);
  s.refresh_tokens = std::move(refresh_tokens);
  s.documents = std::move(documents);
  s.billing = std::move(billing);
  return true;
}

// HOME is used if it is set and non-empty, then the password database entry, and last the
// temporary directory.
std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return std::filesystem::temp_directory_path();
}

}  // namespace

std::filesystem::path default_data_dir() { return home_dir() / ".zemble" / "standin"; }

void persist_state() {
  CloudState& s = cloud_state();
  if (s.data_dir.empty()) return;
  // Written owner-only (0600) through write_file_atomic, as JSON indented by one space.
  zemble::write_file_atomic(s.data_dir / kStateFile, to_json(s).dump(1), 0600);
}

// Creates the folder, takes the lock, then loads or writes the state, returning the first error
// text met.
std::string open_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return "cannot create the data folder " + dir.string() + ": " + ec.message();
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);

  // Held (and never closed) for the life of the process: one stand-in per data folder.
  const int lock = ::open((dir / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return "cannot open the lock file in " + dir.string();
  // With LOCK_NB a second process fails at once instead of waiting for the holder to exit.
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) return "another stand-in is already serving " + dir.string();
  // The holder's process id, for whoever wants to stop it.
  const std::string pid = std::to_string(::getpid()) + "\n";
  // The file is truncated first so a shorter id leaves no old digits. Without that, writing "99\n"
  // over "12345\n" would read "99\n45\n".
  if (::ftruncate(lock, 0) != 0 || ::pwrite(lock, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
    return "cannot write the lock file in " + dir.string();

  CloudState& s = cloud_state();
  // The mutex is held through loading and the first write, as persist_state requires.
  std::lock_guard guard(s.mutex);
  s.data_dir = dir;
  const std::filesystem::path file = dir / kStateFile;
  if (std::filesystem::exists(file)) {
    std::string text;
    try {
      text = zemble::read_file(file);
    } catch (const std::system_error& e) {
      return e.what();
    }
    // A parse failure yields a discarded value, which from_json rejects. When loading succeeds,
    // nothing is written.
    if (from_json(Json::parse(text, nullptr, false), s)) return "";
    // The current time in seconds is added to the name, so files set aside at different times do
    // not replace each other.
    const std::filesystem::path aside = dir / ("state.unreadable." + std::to_string(::time(nullptr)) + ".json");
    std::filesystem::rename(file, aside, ec);
    std::cerr << "zemble-standin: " << file.string() << " could not be read; kept as " << aside.string()
              << " and starting afresh" << std::endl;
  }
  // Reached when there is no state file or it was set aside. The keys cloud_state() made at first
  // use are written, so they last across restarts.
  try {
    persist_state();
  } catch (const std::system_error& e) {
    return e.what();
  }
  return "";
}

}  // namespace standin
