/*
 * Collects a signed-in user's feedback from the input box, trims it, caps it at a fixed count of
 * code points and stores it as one typed-field document in the "feedback" collection.
 * on_feedback_command does the asking and the prompt handling. submit runs the token check, writes
 * the document built by feedback_payload, and reports the outcome to the user and to analytics. A
 * cancellation ends the command quietly; other errors are printed in red and logged.
 */
#include "zemble/command_handlers/on_feedback_command.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "zemble/analytics.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/firebase.hpp"
#include "zemble/logger.hpp"
#include "zemble/login.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::command_handlers {
namespace {

using Json = nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> app_log() { return logger::get_logger("zemble"); }

// "2026-12-13T14:05:09.042Z": milliseconds cut, not rounded.
std::string utc_timestamp_ms() {
  using namespace std::chrono;
  // Floored once to whole milliseconds, so the seconds and the fraction come from the same
  // instant. For example, 12.3456 s after the epoch gives 12345 ms, which prints as second 12
  // followed by ".345Z".
  const auto now = floor<milliseconds>(system_clock::now());
  const std::time_t t = system_clock::to_time_t(floor<seconds>(now));
  std::tm tm{};
  // Broken down in UTC, so the trailing Z holds whatever the local time zone.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:03d}Z", buf,
                     duration_cast<milliseconds>(now.time_since_epoch() % seconds(1)).count());
}

Json optional_text(const std::optional<std::string>& value) {
  // An absent value is stored as JSON null, not as an empty string.
  return value ? Json(*value) : Json(nullptr);
}

Json feedback_payload(const AuthState& auth, const std::string& text) {
  // Each field is wrapped in an object naming its value type (stringValue, timestampValue,
  // booleanValue); read and follow_up always start false.
  return Json{{"email", {{"stringValue", optional_text(auth.user_email)}}},
              {"user_id", {{"stringValue", optional_text(auth.user_id)}}},
              {"created_at", {{"timestampValue", utc_timestamp_ms()}}},
              {"feedback", {{"stringValue", text}}},
              {"read", {{"booleanValue", false}}},
              {"follow_up", {{"booleanValue", false}}}};
}

// Stores the document and reports; every ordinary error becomes the red message.
Awaitable<void> submit(AuthState& auth, std::string text) {
  std::optional<std::string> error;
  try {
    // Runs before the id token is read below; a missing token is sent as an empty string.
    co_await ensure_valid_token();
    auto stored = create_document("feedback", std::nullopt, feedback_payload(auth, text),
                                  auth.firebase_id_token.value_or(""));
    co_await std::move(stored);
    utils::cout("\nThank you! Your feedback has been recorded.", "green");
    analytics::track_feedback_success(auth.user_id);
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception& e) {
    if (is_cancelled(std::current_exception())) throw;
    error = e.what();
  }
  // Only std::exception failures get here; anything else propagates to on_feedback_command, which
  // prints it.
  if (error) {
    utils::cout("\nThere was an error recording your feedback.", "red");
    analytics::track_feedback_failure(*error);
  }
}

}  // namespace

std::string cut_to_characters(const std::string& text, std::size_t max_chars) {
  std::string valid = py::to_valid_utf8(text);
  std::size_t count = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    // A byte is a lead unless its top two bits are 10, so counting leads counts code points. With
    // max_chars 2, "héllo" keeps h and both bytes of é and is cut at the first l, giving 3 bytes;
    // max_chars 0 gives an empty string.
    const bool lead = (static_cast<unsigned char>(valid[i]) & 0xC0) != 0x80;
    if (lead && count++ == max_chars) {
      valid.resize(i);
      break;
    }
  }
  return valid;
}

Awaitable<void> on_feedback_command() {
  SessionRecord& state = get_state();
  AuthState& auth = state.auth;
  ZembleTui* tui = state.tui;
  // Checked before the input mode changes, so this early return has no prompt to give back.
  if (!is_logged_in()) {
    utils::cout("\nYou need to be logged in to provide feedback.", "red");
    co_return;
  }
  utils::cout("\nPlease enter your feedback (Ctrl+S or Ctrl+Enter to submit)", "default");
  get_workflow_state().input_mode = InputMode::WAITING_FOR_TEXT;

  std::exception_ptr failure;
  bool cancelled = false;
  try {
    if (!tui) throw ZembleError("no terminal application to read the feedback from");
    auto waiting = tui->wait_for_input();  // apart from co_await: g++ 12 and temporaries
    const std::string typed = co_await std::move(waiting);
    // Stripped first, so whitespace-only input counts as empty and is never sent.
    const std::string text = cut_to_characters(py::strip(typed), FEEDBACK_MAX_CHARACTERS);
    if (text.empty()) {
      utils::cout("\nFeedback submission cancelled or empty.", "yellow");
    } else {
      tui->disable_input("Submitting feedback");
      auto sending = submit(auth, text);
      co_await std::move(sending);
    }
  } catch (...) {
    if (is_cancelled(std::current_exception())) {
      cancelled = true;
    } else {
      failure = std::current_exception();
    }
  }
  struct GivePromptBack {
    // The destructor gives the prompt back after the reports below, and also if one of them
    // throws.
    ~GivePromptBack() { utils::receive_command(); }
  } prompt;
  if (cancelled)
    app_log()->debug("on_feedback_command was cancelled by user (Ctrl+R or programmatic abort).");
  if (failure) {
    utils::cout("\nAn error occurred during feedback processing: " + describe(failure), "red");
    app_log()->error("Error in on_feedback_command execution: {}", describe(failure));
  }
}

}  // namespace zemble::command_handlers
