#pragma once
// The table of slash-commands and the dispatcher that runs them. Tables are fixed at load time and
// compared exactly (callers lower-case the command word first). Loop thread only.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemble {

using Words = std::vector<std::string>;

// The accepted commands of command mode, in table order.
inline constexpr std::array<std::string_view, 24> VALID_COMMANDS = {
    "/init",         "/reindex",         "/quit",      "/exit",        "/help",    "/login",
    "/usage",        "/feedback",        "/payment-details", "/add-funds", "/logout", "/goal",
    "/epic",         "/read-goal-set",   "/auto-charge", "/dev-rate",  "/auto-commit", "/chat",
    "/clear",        "/linting",         "/logging",   "/testing",     "/building", "/upgrade"};

// The commands that need a signed-in user.
inline constexpr std::array<std::string_view, 11> LOGIN_REQUIRED_COMMANDS = {
    "/init", "/reindex", "/usage", "/feedback", "/payment-details", "/add-funds",
    "/goal", "/epic", "/read-goal-set", "/auto-charge", "/chat"};

// The commands that Enter sends at once (the others need a multi-line submit key).
inline constexpr std::array<std::string_view, 24> SINGLE_LINE_COMMANDS = {
    "/init",     "/reindex",  "/quit",       "/exit",    "/help",         "/usage",
    "/payment-details", "/login", "/logout", "/feedback", "/add-funds",   "/goal",
    "/epic",     "/read-goal-set", "/auto-charge", "/dev-rate", "/auto-commit", "/chat",
    "/clear",    "/linting",  "/logging",    "/testing", "/building",     "/upgrade"};

using SubcommandMap = std::vector<std::pair<std::string_view, std::vector<std::string_view>>>;

// Second words offered by completion after a command, in command mode and in chat mode.
extern const SubcommandMap SUBCOMMAND_MAP;
extern const SubcommandMap CHAT_SUBCOMMAND_MAP;

bool is_valid_command(std::string_view command);
bool is_login_required(std::string_view command);
bool is_single_line_command(std::string_view command);
// True for a word of the chat's own commands (chat_command_handlers::CHAT_COMMANDS).
bool is_chat_command(std::string_view command);

// Completion candidates for a typed "/..." text: every command, and every "command word" pair,
// whose lower-cased form starts with `prefix_lower`; distinct and sorted by character code. Chat
// mode uses the chat's commands and second words.
std::vector<std::string> compute_command_candidates(std::string_view prefix_lower, bool chat_mode);

// Runs `command` (lower-cased, with its "/"): an unknown command prints a red notice and gives
// false; a command that needs sign-in while nobody is signed in prints a red notice and gives true;
// otherwise the command is recorded for usage statistics and its handler runs in place or starts as
// a background task, and the result is true. `lines` are all submitted lines (multi-line submit
// keys only); `params` the words after the command word; `rest` the text after the command word
// as typed (the settings commands split it themselves, keeping quoted phrases; without it they
// use `params`). Handler errors are not caught.
bool dispatch_command(const std::string& command, std::optional<Words> lines = std::nullopt,
                      std::optional<Words> params = std::nullopt,
                      std::optional<std::string> rest = std::nullopt);

}  // namespace zemble
