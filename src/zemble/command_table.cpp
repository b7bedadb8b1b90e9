/*
 * Maps a lower-cased slash-command to its handler and builds command completions from the same
 * tables. `dispatch_command` checks `VALID_COMMANDS`, then `LOGIN_REQUIRED_COMMANDS` against the
 * user id in the shared state, and records the command for analytics. It then scans `COMMAND_ROWS`
 * for the row with that name, runs an in-place handler directly, or hands a background handler's
 * coroutine to `utils::background_task`. Settings rows go through `_settings`, which re-splits the
 * raw `rest` text so quoted shell phrases stay whole. `compute_command_candidates` pairs the
 * command list with the subcommand map of the current mode.
 */
#include "zemble/command_table.hpp"

#include <algorithm>
#include <set>

#include "zemble/analytics.hpp"
#include "zemble/chat_command_handlers/chat_command_router.hpp"
#include "zemble/command_handlers/on_add_funds_command.hpp"
#include "zemble/command_handlers/on_auto_charge_command.hpp"
#include "zemble/command_handlers/on_auto_commit_command.hpp"
#include "zemble/command_handlers/on_building_command.hpp"
#include "zemble/command_handlers/on_chat_command.hpp"
#include "zemble/command_handlers/on_clear_command.hpp"
#include "zemble/command_handlers/on_dev_rate_command.hpp"
#include "zemble/command_handlers/on_epic_command.hpp"
#include "zemble/command_handlers/on_feedback_command.hpp"
#include "zemble/command_handlers/on_goal_command.hpp"
#include "zemble/command_handlers/on_help_command.hpp"
#include "zemble/command_handlers/on_init_command.hpp"
#include "zemble/command_handlers/on_linting_command.hpp"
#include "zemble/command_handlers/on_logging_command.hpp"
#include "zemble/command_handlers/on_login_command.hpp"
#include "zemble/command_handlers/on_logout_command.hpp"
#include "zemble/command_handlers/on_payment_details_command.hpp"
#include "zemble/command_handlers/on_quit_command.hpp"
#include "zemble/command_handlers/on_read_goal_set_command.hpp"
#include "zemble/command_handlers/on_reindex_command.hpp"
#include "zemble/command_handlers/on_testing_command.hpp"
#include "zemble/command_handlers/on_upgrade_command.hpp"
#include "zemble/command_handlers/on_usage_command.hpp"
#include "zemble/command_handlers/settings_words.hpp"
#include "zemble/completions.hpp"
#include "zemble/state.hpp"
#include "zemble/utils.hpp"

namespace zemble {

// Each entry lists the second words completion offers after one command. Order within a list does
// not matter, because candidates are gathered into a sorted set.
const SubcommandMap SUBCOMMAND_MAP = {
    {"/auto-charge", {"on", "off", "status"}},
    {"/auto-commit", {"on", "off", "status"}},
    {"/building", {"on", "off", "set", "clear", "status"}},
    {"/linting", {"on", "off", "set", "clear", "status"}},
    {"/testing", {"on", "off", "set", "clear", "status"}},
    {"/logging", {"on", "off", "status"}},
    {"/goal", {"continue"}},
    {"/chat", {"continue"}},
};

const SubcommandMap CHAT_SUBCOMMAND_MAP = {
    {"/thinking", {"more", "fast", "max", "default"}},
};

namespace {

constexpr const char* NOT_RECOGNISED = "\nCommand not recognised. Type '/help' for a list of commands.";

// A linear scan; the tables hold at most 24 entries.
template <std::size_t N>
bool _contains(const std::array<std::string_view, N>& table, std::string_view command) {
  return std::find(table.begin(), table.end(), command) != table.end();
}

// Bundles the three optional argument forms so that every row shares one signature; each handler
// takes the form it needs.
struct CommandCall {
  std::optional<Words> lines;
  std::optional<Words> params;
  std::optional<std::string> rest;
};

// The words of a settings command: a quoted phrase is one word (their arguments are shell commands).
std::optional<Words> _settings_words(const CommandCall& call) {
  // A present `rest` is preferred over `params` even when it is empty, so `params` is used only
  // when no raw text was passed.
  if (call.rest) return command_handlers::split_settings_words(*call.rest);
  return call.params;
}

// The row of an in-place settings handler that takes the command's words.
template <void (*Handler)(const std::optional<Words>&)>
void _settings(std::string_view, const CommandCall& call) {
  Handler(_settings_words(call));
}

std::optional<std::string> _first_param(const CommandCall& call) {
  // Absent params and an empty word list both give nullopt, so /help and /add-funds see a single
  // "no argument" case.
  if (!call.params || call.params->empty()) return std::nullopt;
  return call.params->front();
}

// One row per command: exactly one of `in_place` and `background` is set. A background row gives
// the handler's coroutine, e.g. [](const CommandCall& c) { return on_goal_command(c.params); }.
struct CommandRow {
  std::string_view command;
  void (*in_place)(std::string_view command, const CommandCall& call);
  Awaitable<void> (*background)(const CommandCall& call);
};

// Rows are searched in order and the first name match wins. Capture-less lambdas convert to the
// row's function pointers. /auto-charge gets `params` directly and so does not get the
// quoted-phrase split of the settings rows.
const CommandRow COMMAND_ROWS[] = {
    {"/init", nullptr, [](const CommandCall&) { return command_handlers::on_init_command(); }},
    {"/reindex", nullptr, [](const CommandCall&) { return command_handlers::on_reindex_command(); }},
    {"/quit", [](std::string_view, const CommandCall&) { command_handlers::on_quit_command(); }, nullptr},
    {"/exit", [](std::string_view, const CommandCall&) { command_handlers::on_quit_command(); }, nullptr},
    {"/help",
     [](std::string_view, const CommandCall& c) { command_handlers::on_help_command(_first_param(c)); },
     nullptr},
    {"/login", nullptr, [](const CommandCall& c) { return command_handlers::on_login_command(c.lines); }},
    {"/logout", [](std::string_view, const CommandCall&) { command_handlers::on_logout_command(); }, nullptr},
    {"/usage", nullptr, [](const CommandCall&) { return command_handlers::on_usage_command(); }},
    {"/feedback", nullptr, [](const CommandCall&) { return command_handlers::on_feedback_command(); }},
    {"/payment-details", nullptr,
     [](const CommandCall&) { return command_handlers::on_payment_details_command(); }},
    {"/add-funds", nullptr,
     [](const CommandCall& c) { return command_handlers::on_add_funds_command(_first_param(c)); }},
    {"/chat", nullptr, [](const CommandCall& c) { return command_handlers::on_chat_command(c.params); }},
    {"/clear", [](std::string_view, const CommandCall&) { command_handlers::on_clear_command(); }, nullptr},
    {"/goal", nullptr, [](const CommandCall& c) { return command_handlers::on_goal_command(c.params); }},
    {"/epic", nullptr, [](const CommandCall& c) { return command_handlers::on_epic_command(c.params); }},
    {"/read-goal-set", nullptr,
     [](const CommandCall& c) { return command_handlers::on_read_goal_set_command(c.params); }},
    {"/auto-charge",
     [](std::string_view, const CommandCall& c) { command_handlers::on_auto_charge_command(c.params); },
     nullptr},
    {"/dev-rate", _settings<command_handlers::on_dev_rate_command>, nullptr},
    {"/auto-commit", _settings<command_handlers::on_auto_commit_command>, nullptr},
    {"/linting", _settings<command_handlers::on_linting_command>, nullptr},
    {"/logging", _settings<command_handlers::on_logging_command>, nullptr},
    {"/testing", _settings<command_handlers::on_testing_command>, nullptr},
    {"/building", _settings<command_handlers::on_building_command>, nullptr},
    {"/upgrade", nullptr, [](const CommandCall&) { return command_handlers::on_upgrade_command(); }},
};

void _track_command(const std::string& command, const std::optional<std::string>& user_id) {
  analytics::track_command(command, user_id);
}

const SubcommandMap& _subcommands(bool chat_mode) { return chat_mode ? CHAT_SUBCOMMAND_MAP : SUBCOMMAND_MAP; }

}  // namespace

bool is_valid_command(std::string_view command) { return _contains(VALID_COMMANDS, command); }
bool is_login_required(std::string_view command) { return _contains(LOGIN_REQUIRED_COMMANDS, command); }
bool is_single_line_command(std::string_view command) { return _contains(SINGLE_LINE_COMMANDS, command); }
bool is_chat_command(std::string_view command) {
  return chat_command_handlers::is_chat_command_word(command);
}

std::vector<std::string> compute_command_candidates(std::string_view prefix_lower, bool chat_mode) {
  // The prefix is lower-cased again here, so a caller's mixed-case prefix still matches.
  const std::string p = lower_utf8(prefix_lower);
  std::set<std::string> found;  // distinct, in character-code order
  auto offer = [&](std::string candidate) {
    // Matching uses the lower-cased candidate, but the original text is stored. Example: prefix
    // "/bu" offers "/building" and "/building on", "/building off", "/building set", "/building
    // clear" and "/building status".
    if (lower_utf8(candidate).starts_with(p)) found.insert(std::move(candidate));
  };
  auto each_command = [&](auto&& commands) {
    for (std::string_view command : commands) {
      offer(std::string(command));
      // Scans the whole map for every command; a command without an entry offers only itself.
      for (const auto& [name, words] : _subcommands(chat_mode)) {
        if (name != command) continue;
        for (std::string_view w : words) offer(std::string(command) + " " + std::string(w));
      }
    }
  };
  if (chat_mode) {
    std::vector<std::string_view> names;
    // Chat mode collects views of the names, because `CHAT_COMMANDS` is a table of records rather
    // than of strings.
    for (const auto& c : chat_command_handlers::CHAT_COMMANDS) names.push_back(c.name);
    each_command(names);
  } else {
    each_command(VALID_COMMANDS);
  }
  return {found.begin(), found.end()};
}

bool dispatch_command(const std::string& command, std::optional<Words> lines, std::optional<Words> params,
                      std::optional<std::string> rest) {
  if (!is_valid_command(command)) {
    utils::cout(NOT_RECOGNISED, "red");
    return false;
  }
  // An empty optional means nobody is signed in. It is read once and reused for the login check
  // and for tracking.
  const auto& user_id = get_state().auth.user_id;
  if (is_login_required(command) && !user_id) {
    utils::cout("\nYou must be logged in before you can run the " + command + " command. Log in using /login",
                "red");
    // Gives true because the command was recognised, even though its handler did not run.
    return true;
  }
  // Only commands that pass both checks are tracked, and this happens before the handler runs, so
  // a handler that throws is still counted.
  _track_command(command, user_id);
  const CommandCall call{std::move(lines), std::move(params), std::move(rest)};
  for (const CommandRow& row : COMMAND_ROWS) {
    if (row.command != command) continue;
    if (row.in_place) {
      row.in_place(row.command, call);
    } else {
      // The coroutine is started as a background task and `dispatch_command` returns true without
      // waiting for it.
      utils::background_task(row.background(call));
    }
    return true;
  }
  // Reached only by a command that passes `is_valid_command` but has no row in `COMMAND_ROWS`.
  utils::cout(NOT_RECOGNISED, "red");
  return false;
}

}  // namespace zemble
