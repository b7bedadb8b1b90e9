/*
 * Decides whether a shell command the model wrote may run, asks the user when the shell policy
 * refuses it, then runs it through the shared runner. ask_command_permission checks the yolo flag,
 * the goal's grants, the shell policy and full-auto, in that order, before it prompts. Grants sit
 * in one process-wide ApprovalCache whose keys are tied to a random marker stored in the workflow
 * issue record, so a fresh issue record drops them.
 */
#include "zemble/ai/tools/run_any_command.hpp"

#include <fmt/format.h>

#include <exception>
#include <random>

#include "zemble/ai/tools/run_safe_command.hpp"
#include "zemble/ai/tools/tool_support.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::ai::tools {

namespace {

// The issue key holding the marker of the goal that grants belong to.
constexpr const char* kGoalMarker = "command_grants_goal";
constexpr const char* kChoiceKeys[] = {"y", "g", "d", "r"};

// Four 32-bit draws, each written as eight hex digits, make a 32-character marker; only its
// difference from the previous marker matters.
std::string new_marker() {
  std::random_device rd;
  return fmt::format("{:08x}{:08x}{:08x}{:08x}", rd(), rd(), rd(), rd());
}

// With create false, an issue without a string marker yields an empty string, which contains
// treats as no grants; with create true, a non-object issue is first replaced by an empty object.
std::string goal_marker(bool create) {
  Json& issue = get_workflow_state().issue;
  if (issue.is_object() && issue.contains(kGoalMarker) && issue[kGoalMarker].is_string())
    return issue[kGoalMarker].get<std::string>();
  if (!create) return {};
  if (!issue.is_object()) issue = Json::object();
  const std::string marker = new_marker();
  issue[kGoalMarker] = marker;
  return marker;
}

// Loose truth test: a boolean as is, a number when non-zero, a string, array or object when
// non-empty; a missing key, null, or a non-object issue is false. So full_auto set to "no" counts
// as on.
bool truthy(const Json& issue, const char* key) {
  if (!issue.is_object() || !issue.contains(key)) return false;
  const Json& v = issue[key];
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v != 0;
  if (v.is_string() || v.is_structured()) return !v.empty();
  return false;
}

// One UTF-8 sequence starting at `i`: its code point and length; a stray byte counts as itself.
std::pair<char32_t, std::size_t> decode(const std::string& s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xE  ? 3
                    : (b >> 3) == 0x1E ? 4
                                       : 0;
  // An invalid lead byte, or a sequence running past the end, comes back as the lone byte with
  // length 1, so the caller always advances.
  if (len == 0 || i + len > s.size()) return {b, 1};
  // The lead byte keeps its payload bits: 0x7F >> len masks 5, 4 or 3 bits. Example: é is C3 A9,
  // which gives 0x03, then (0x03 << 6) | 0x29 = 0xE9 with length 2.
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {b, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

bool needs_escape(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x180E ||
         (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

}  // namespace

// A grant counts only while the issue still carries the marker that was current when it was added;
// a lookup never creates a marker.
bool ApprovalCache::contains(const std::string& key) const {
  const std::string marker = goal_marker(false);
  return !marker.empty() && marker == goal_ && keys_.count(key) > 0;
}

// A marker unlike the stored one means a new goal, so the earlier keys are dropped before this one
// is kept.
void ApprovalCache::add(const std::string& key) {
  const std::string marker = goal_marker(true);
  if (marker != goal_) {
    goal_ = marker;
    keys_.clear();
  }
  keys_.insert(key);
}

ApprovalCache& RUN_ANY_COMMAND_APPROVAL_CACHE() {
  static ApprovalCache cache;
  return cache;
}

std::string visible_command(const std::string& command) {
  std::string out;
  for (std::size_t i = 0; i < command.size();) {
    const auto [cp, len] = decode(command, i);
    // A lone byte at or above 0x80 is not valid UTF-8 and is shown as its byte value, such as
    // \xff.
    if (len == 1 && cp >= 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
    } else if (!needs_escape(cp)) {
      out.append(command, i, len);
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp <= 0xFF) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
    } else {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
    }
    i += len;
  }
  return out;
}

Awaitable<CommandPermission> ask_command_permission(std::string command, std::string reason) {
  ZembleTui* tui = get_state().tui;
  const Json& issue = get_workflow_state().issue;
  const bool full_auto = truthy(issue, "full_auto");
  // Only a real true: the flag lets every command run unasked.
  const bool yolo = issue.is_object() && issue.value("yolo", Json(false)) == Json(true);
  // The user allowed every command for this goal, or this one: it runs as approved.
  if (yolo) co_return CommandPermission{true, false, {}};
  const std::string key = utils::canonicalize_command(command);
  // A granted command comes back unconfined, as a yolo one does, and skips the policy check
  // entirely.
  if (RUN_ANY_COMMAND_APPROVAL_CACHE().contains(key)) co_return CommandPermission{true, false, {}};

  const std::optional<Json>& config_slot = get_project_state().project_config;
  const Json project_config = config_slot ? *config_slot : Json::object();
  const auto verdict = is_command_blocked(command, project_config);
  // The policy's message becomes the refusal text for full-auto, for (D), and for an (R) answer
  // left blank.
  std::string message = verdict.second.value_or("");
  if (!verdict.first) co_return CommandPermission{true, true, {}};
  if (full_auto) co_return CommandPermission{false, false, message};

  if (!tui) throw ZembleError("no terminal application to ask the user");
  utils::cout("\nZemble needs your permission to run the following shell command:", "white");
  utils::cout("\n" + visible_command(command), "blue");
  utils::cout("\nReason: " + reason, "white");
  utils::cout("\nGrant permission?");
  utils::cout("  (Y) Yolo, allow all commands for this goal.", "green");
  utils::cout("  (G) Grant, just for this goal.", "yellow");
  utils::cout("  (D) Deny, do not run the command.", "red");
  utils::cout("  (R) Deny, and provide a reason.", "red");
  utils::cout("\nCtrl+R to reset.", "white");
  std::vector<std::string> keys;
  for (const char* k : kChoiceKeys) keys.emplace_back(k);
  const std::string choice = co_await tui->get_choice(std::move(keys));
  tui->disable_input("Continuing");

  if (choice == "y") {
    get_workflow_state().issue["yolo"] = true;
    utils::cout("\nYOLO mode enabled for this session. All commands will be allowed.", "yellow");
    co_return CommandPermission{true, false, {}};
  }
  if (choice == "g") {
    RUN_ANY_COMMAND_APPROVAL_CACHE().add(key);
    co_return CommandPermission{true, false, {}};
  }
  // Any answer other than y, g or r (normally d) refuses with the policy's message.
  if (choice != "r") co_return CommandPermission{false, false, message};

  utils::cout("\nPlease provide a reason for the denial:", "default");
  get_workflow_state().input_mode = InputMode::WAITING_FOR_TEXT;
  tui->enable_input("Enter your reason here (Ctrl+S/Ctrl+Enter to submit)");
  const std::string typed = co_await tui->wait_for_input();
  tui->disable_input("Continuing");
  const std::string denial = py::strip(typed);
  if (!denial.empty()) {
    utils::cout("\nDenial reason: " + denial, "blue");
    message =
        "PERMISSION DENIED - The user provided the following reason for denying "
        "permission:\n\n" +
        denial;
  }
  co_return CommandPermission{false, false, message};
}

Awaitable<std::string> run_any_command(std::string command, std::string reason) {
  // The failure is kept and handled after the try, where failed_command rethrows Cancelled and
  // turns anything else into the error record.
  std::exception_ptr failure;
  try {
    logger::root_log()->info("[TOOL] run_any_command({})", command);
    command = py::strip(command);
    if (command.empty()) co_return shell_error(command, "Empty command received.");
    // A line that cannot be split throws here and ends as "Error running the command" rather than
    // as a refusal.
    check_shell_words(command);
    const CommandPermission permission = co_await ask_command_permission(command, reason);
    if (!permission.allowed) co_return shell_error(command, permission.refusal);
    co_return co_await run_model_command(command, permission.confined);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return failed_command(failure, command);
}

}  // namespace zemble::ai::tools
