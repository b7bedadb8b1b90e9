#pragma once
// Fixed values and settings. Every address, key and identifier of the maker's cloud service is a
// setting read from the environment (ZEMBLE_...), with the production value as default.
// Sections are grouped by the area that uses them; add to your area's section only.
#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>

namespace zemble::env {

// The environment variable `name` when set and non-empty, else `fallback`.
std::string setting(const char* name, const std::string& fallback);

// --- general ---
inline constexpr const char* APP_NAME = "zemble";
inline constexpr const char* ZEMBLE_DIR = ".zemble";  // the project's hidden directory

// --- session record, configuration and defaults ---
inline constexpr const char* PROJECT_RC_FILE = ".zemblerc";        // under the project root
inline constexpr const char* PROJECT_IGNORE_FILE = ".zembleignore";  // under the project root
inline constexpr const char* USER_SETTINGS_FILE = ".zemble.json";  // under the home directory
inline constexpr const char* LAST_GOAL_FILE = "last_goal.md";      // under ZEMBLE_DIR
inline constexpr const char* LAST_PROPOSAL_FILE = "last_proposal.md";
// Automatic top-up defaults: dollars, dollars, seconds.
inline constexpr int DEFAULT_CHARGE_AMOUNT = 20;
inline constexpr int DEFAULT_TRIGGER_BALANCE = 5;
inline constexpr int AUTO_CHARGE_COOLDOWN_SECONDS = 3600;
// Developer hourly rate in dollars when the project configuration sets none.
inline constexpr double DEFAULT_DEV_RATE = 100.0;
// The user's home folder, for the user settings file and the logs alike: HOME when set and
// non-empty, else the account's home from the account database. Throws std::runtime_error when
// neither is known.
std::filesystem::path home_directory();
// The application log's level (ZEMBLE_LOG_LEVEL, default "info").
std::string logging_level();
// The application log file (ZEMBLE_LOG_FILE, default ~/.zemble/logs/zemble.log) and the tool-call
// log file (ZEMBLE_TOOL_CALL_LOG_FILE, default ~/.zemble/logs/tool_calls.log). The defaults throw
// like home_directory() when no home is known.
std::string app_log_file();
std::string tool_call_log_file();
// The goal directives that can also be given as command-line options, in table order: option
// name (without "--") -> {"accept_value": bool, "repeatable": bool, "issue_key"?: text}. A
// missing issue_key means the name with "-" replaced by "_". Holds every entry's accept_value.
extern const nlohmann::ordered_json CLI_DIRECTIVES;

// --- terminal application ---
// The name the program is published and installed under.
inline constexpr const char* PACKAGE_NAME = "zemble";
// The package index's JSON answer for the package (ZEMBLE_PACKAGE_INDEX_URL) and the program's
// README with the command reference (ZEMBLE_README_URL). Without those, derived from
// ZEMBLE_CLOUD_URL when set, else the maker's production addresses.
std::string package_index_url();
std::string readme_url();
// The package manager command that installed the program (ZEMBLE_INSTALLER); empty when none, and
// then the update check only reports. Its list and upgrade words: ZEMBLE_INSTALLER_LIST_ARG
// (default "list") and ZEMBLE_INSTALLER_UPGRADE_ARG (default "upgrade").
std::string installer();
std::string installer_list_arg();
std::string installer_upgrade_arg();

// --- input area and commands ---

// --- cloud client and sign-in ---
// Read from the environment on every call (defined in firebase_project.cpp). When ZEMBLE_CLOUD_URL
// is set (the local stand-in, e.g. "http://127.0.0.1:8123"), every cloud address derives from it.
std::string CLOUD_URL();                         // ZEMBLE_CLOUD_URL; empty: the production hosts
std::string AUTH_HEADER_NAME();                  // ZEMBLE_AUTH_HEADER_NAME
std::string ENCRYPTED_AUTH_KEY();                // ZEMBLE_APP_KEY: the app-wide key
std::string API_VERSION();                       // ZEMBLE_API_VERSION
std::string ENCRYPTION_HEADER_NAME();            // ZEMBLE_ENCRYPTION_HEADER_NAME
std::string SEALED_BOX_SERVER_PUBLIC_KEY_B64();  // ZEMBLE_SEALED_BOX_PUBLIC_KEY (standard Base64)
std::string FUNCTIONS_DOMAIN();                  // ZEMBLE_FUNCTIONS_DOMAIN
std::string IDENTITY_HOST();                     // ZEMBLE_IDENTITY_HOST
std::string TOKEN_HOST();                        // ZEMBLE_TOKEN_HOST
std::string FIRESTORE_HOST();                    // ZEMBLE_FIRESTORE_HOST
double LOGIN_TIMEOUT_SECONDS();                  // ZEMBLE_LOGIN_TIMEOUT_SECONDS
// Where the login page loads the identity provider's web library from (ZEMBLE_IDENTITY_WEB_URL);
// with the stand-in, its own small identity script.
std::string IDENTITY_WEB_URL();

// --- model catalogue and project files ---
// The summaries database, relative to the project root.
inline constexpr const char* SUMMARIES_DB = ".zemble/summaries.db";
// Milliseconds a summaries-database statement waits for another writer's lock.
inline constexpr int SUMMARIES_DB_BUSY_TIMEOUT_MS = 5000;
// Concurrent LLM requests of one index run.
inline constexpr int MAX_AI_WORKERS = 8;
// Token budget of one summary request's file contents (before the model's headroom is taken off).
inline constexpr long long FILE_BATCH_TOKEN_LIMIT = 30000;
// Files above this many tokens are summarised in overlapping chunks of this length.
inline constexpr long long FILE_CHUNK_TOKEN_LIMIT = 60000;

// --- checkpoints and tools ---
// Changed lines since the active checkpoint at which a new checkpoint is taken automatically.
inline constexpr long long AUTO_CHECKPOINT_THRESHOLD = 500;
// Developer-time estimate (hours) above which a goal at the default thinking level is boosted.
inline constexpr double DEV_TIME_THINKING_TRANSITION = 4.0;

// --- billing and usage ---
// The smallest amount in dollars that /add-funds and /auto-charge accept.
inline constexpr double MIN_CHARGE = 5.0;

// --- tool runner and relays ---
// Longest tool output, in characters, handed to the model; longer output is replaced by a notice.
inline constexpr long long TOOL_OUTPUT_CHAR_LIMIT = 20000;

// --- goal planning stages ---
// The directives that goal texts may carry, as regular expressions matched without regard to
// letter case: directive name -> pattern, in matching order (a longer name before its prefix).
// Each matches one directive as written, never the empty text.
extern const nlohmann::ordered_json GOAL_DIRECTIVE_REGEX;
// The question added after the model's own clarifying questions, and the answers that stand in
// for a blank reply to it and to any other question.
inline constexpr const char* CATCH_ALL_QUESTION =
    "Is there anything else about the goal that you would like to add or clarify?";
inline constexpr const char* DEFAULT_CATCH_ALL_ANSWER = "Nothing further to add.";
inline constexpr const char* DEFAULT_CLARIFICATION_ANSWER =
    "No preference; use your best judgement and state the choice you make.";
// Rounds of clarifying questions asked for one goal at most.
inline constexpr int MAX_CLARIFICATION_ROUNDS = 3;
// The goal-context file a finished goal leaves for the next one, relative to the project root.
inline constexpr const char* PREV_GOAL_CONTEXT_FILE = ".zemble/last_goal_context.md";
// Developer hours of an accepted proposal above which its work is split into subtasks.
inline constexpr double SUBTASKS_TRANSITION_TIME = 8.0;

// --- chat ---
// Token total of the chat's message list above which it is compacted before an answer.
inline constexpr long long CHAT_TOKEN_THRESHOLD = 100000;
// Least number of user and assistant messages for a summary to be made.
inline constexpr std::size_t CHAT_MIN_MESSAGES = 6;
// Share of the list's messages that one summary aims to cover.
inline constexpr double CHAT_COMPACTION_PERCENT = 0.5;

// --- goal-set commands and batch runs ---
// Characters of epic text handed to every goal of a goal set; a longer epic is condensed first.
inline constexpr int MAX_EPIC_LENGTH = 3000;

}  // namespace zemble::env
