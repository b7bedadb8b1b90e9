#pragma once
// Fixed values and settings. Every address, key and identifier of the maker's cloud service is a
// setting read from the environment (ZEMBLE_...), with the production value as default.
// Sections are grouped by the area that uses them; add to your area's section only.
#include <string>

namespace zemble::env {

// The environment variable `name` when set and non-empty, else `fallback`.
std::string setting(const char* name, const std::string& fallback);

// --- general ---
inline constexpr const char* APP_NAME = "zemble";
inline constexpr const char* ZEMBLE_DIR = ".zemble";  // the project's hidden directory

// --- session record, configuration and defaults ---

// --- terminal application ---

// --- input area and commands ---

// --- cloud client and sign-in ---

// --- model catalogue and project files ---

// --- checkpoints and tools ---

}  // namespace zemble::env
