/*
 * Reads the cloud project's web configuration and the program's endpoint settings through
 * env::setting on every call, so nothing is cached. standin() links the two: a non-empty CLOUD_URL
 * switches the API key, project id and app key defaults to their STANDIN_ constants and moves the
 * identity web library under the cloud URL. The auth domain and storage bucket defaults are then
 * formed from whatever project id results, and FIREBASE_PROJECT() gathers the seven entries into
 * one ordered record.
 */
#include "zemble/firebase_project.hpp"

#include <cstdlib>

#include "zemble/env.hpp"

namespace zemble {
namespace {

// CLOUD_URL strips trailing slashes first, so a value made only of slashes also counts as unset
// here.
bool standin() { return !env::CLOUD_URL().empty(); }

std::string project_id() {
  return env::setting("ZEMBLE_FIREBASE_PROJECT_ID", standin() ? STANDIN_PROJECT_ID : "");
}

// Entries formed from the project id or number when not configured themselves.
std::string derived(const char* name, const std::string& formed) {
  return env::setting(name, formed);
}

}  // namespace

std::string FIREBASE_API_KEY() {
  return env::setting("ZEMBLE_FIREBASE_API_KEY", standin() ? STANDIN_API_KEY : "");
}
std::string FIREBASE_PROJECT_ID() { return project_id(); }
std::string FIREBASE_AUTH_DOMAIN() {
  const std::string id = project_id();
  // Example: with no ZEMBLE_FIREBASE_AUTH_DOMAIN and project id "demo", the default is
  // "demo.firebaseapp.com"; an empty id keeps an empty default instead of a bare
  // ".firebaseapp.com".
  return derived("ZEMBLE_FIREBASE_AUTH_DOMAIN", id.empty() ? "" : id + ".firebaseapp.com");
}
std::string FIREBASE_STORAGE_BUCKET() {
  const std::string id = project_id();
  return derived("ZEMBLE_FIREBASE_STORAGE_BUCKET", id.empty() ? "" : id + ".appspot.com");
}
std::string FIREBASE_MESSAGING_SENDER_ID() { return env::setting("ZEMBLE_FIREBASE_MESSAGING_SENDER_ID", ""); }
std::string FIREBASE_APP_ID() { return env::setting("ZEMBLE_FIREBASE_APP_ID", ""); }
std::string GA_MEASUREMENT_ID() { return env::setting("ZEMBLE_GA_MEASUREMENT_ID", ""); }

Json FIREBASE_PROJECT() {
  Json record = Json::object();
  record["apiKey"] = FIREBASE_API_KEY();
  record["authDomain"] = FIREBASE_AUTH_DOMAIN();
  record["projectId"] = FIREBASE_PROJECT_ID();
  record["storageBucket"] = FIREBASE_STORAGE_BUCKET();
  record["messagingSenderId"] = FIREBASE_MESSAGING_SENDER_ID();
  record["appId"] = FIREBASE_APP_ID();
  record["measurementId"] = GA_MEASUREMENT_ID();
  return record;
}

}  // namespace zemble

namespace zemble::env {

std::string CLOUD_URL() {
  // Trailing slashes are removed so callers can append paths such as "/identity-web" without
  // doubling the slash; a value ending in "//" loses both.
  std::string url = setting("ZEMBLE_CLOUD_URL", "");
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}
std::string AUTH_HEADER_NAME() { return setting("ZEMBLE_AUTH_HEADER_NAME", "X-Zemble-App-Key"); }
std::string ENCRYPTED_AUTH_KEY() {
  return setting("ZEMBLE_APP_KEY", CLOUD_URL().empty() ? "" : STANDIN_APP_KEY);
}
std::string API_VERSION() { return setting("ZEMBLE_API_VERSION", "v1"); }
std::string ENCRYPTION_HEADER_NAME() { return setting("ZEMBLE_ENCRYPTION_HEADER_NAME", "X-Zemble-Encrypted"); }
std::string SEALED_BOX_SERVER_PUBLIC_KEY_B64() { return setting("ZEMBLE_SEALED_BOX_PUBLIC_KEY", ""); }
std::string FUNCTIONS_DOMAIN() { return setting("ZEMBLE_FUNCTIONS_DOMAIN", "cloudfunctions.net"); }
std::string IDENTITY_HOST() { return setting("ZEMBLE_IDENTITY_HOST", "identitytoolkit.googleapis.com"); }
std::string TOKEN_HOST() { return setting("ZEMBLE_TOKEN_HOST", "securetoken.googleapis.com"); }
std::string FIRESTORE_HOST() { return setting("ZEMBLE_FIRESTORE_HOST", "firestore.googleapis.com"); }
std::string IDENTITY_WEB_URL() {
  const std::string cloud = CLOUD_URL();
  return setting("ZEMBLE_IDENTITY_WEB_URL", cloud.empty() ? "https://www.gstatic.com" : cloud + "/identity-web");
}
double LOGIN_TIMEOUT_SECONDS() {
  // Falls back to 300 unless the whole text parses as a positive number: "120s" stops strtod at
  // 's', and "", "0" or "-5" fail d > 0, while "90.5" gives 90.5.
  const std::string v = setting("ZEMBLE_LOGIN_TIMEOUT_SECONDS", "300");
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  return (end && *end == '\0' && d > 0) ? d : 300.0;
}

}  // namespace zemble::env
