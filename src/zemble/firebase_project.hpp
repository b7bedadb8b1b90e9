#pragma once
// The maker's cloud project as the rest of the program names it. The values come from the
// environment (ZEMBLE_FIREBASE_*), so no deployment's identifiers are compiled in; with the local
// stand-in (ZEMBLE_CLOUD_URL set) unset values take the stand-in's own.
#include <nlohmann/json.hpp>

#include <string>

namespace zemble {

using Json = nlohmann::ordered_json;

// The web configuration record, seven text entries in this order: apiKey, authDomain, projectId,
// storageBucket, messagingSenderId, appId, measurementId. Read from the environment on each call.
Json FIREBASE_PROJECT();

// Each constant is the record's entry of the same meaning.
std::string FIREBASE_API_KEY();
std::string FIREBASE_AUTH_DOMAIN();
std::string FIREBASE_PROJECT_ID();
std::string FIREBASE_STORAGE_BUCKET();
std::string FIREBASE_MESSAGING_SENDER_ID();
std::string FIREBASE_APP_ID();
std::string GA_MEASUREMENT_ID();

// The region of the project's cloud functions.
inline constexpr const char* FIREBASE_REGION = "us-central1";

// What the stand-in answers to when ZEMBLE_CLOUD_URL is set and nothing else is configured.
inline constexpr const char* STANDIN_API_KEY = "StandinWebApiKey00000000000000000000000";
inline constexpr const char* STANDIN_PROJECT_ID = "zemble-standin";
inline constexpr const char* STANDIN_APP_KEY = "standin-app-key";

}  // namespace zemble
