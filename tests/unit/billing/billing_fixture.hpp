/*
 * BillingCommands signs up a new user on the loopback server run by standin_ and puts its tokens
 * and id into the global auth state. It also points four loggers at one ring-buffer sink and swaps
 * the print, prompt and checkout-launch hooks for recorders. Tests set the server up first with
 * set_account, arm or cloud_mode, then run a command. After that they read back printed entries,
 * launches, the prompt count, log lines, analytics events and the server's call record. The
 * launcher and print recorders share mutex_ with the readers. TearDown detaches every hook and the
 * sink before the next fixture installs its own.
 */
#pragma once
// The billing commands against zemble-standin over loopback: a signed-up user, the printed
// entries, the prompt hand-backs, the browser launches, the log records and the stand-in's record
// of billing calls.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "unit/cloud/standin_process.hpp"
#include "zemble/command_handlers/billing_common.hpp"
#include "zemble/firebase.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"
#include "zemble/utils.hpp"

namespace zemble::billing_test {

// A printed entry as "[style]text" per piece: "[red]\nError: ...".
inline std::string entry_text(const tui::StyledText& text) {
  // Joins the pieces without separators, so two pieces give "[default]Payment of [green]$5.00".
  std::string out;
  for (const auto& p : text.pieces) out += "[" + p.style + "]" + p.text;
  return out;
}

class BillingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_state();
    http::set_default_client(nullptr);
    // at() throws if the sign-up reply lacks a field, so the fixture fails before any test body
    // runs.
    const Json reply = run_until_complete(auth_sign_up("billing@example.com", "secret-pw"));
    AuthState& auth = get_state().auth;
    auth.firebase_id_token = reply.at("idToken").get<std::string>();
    auth.firebase_refresh_token = reply.at("refreshToken").get<std::string>();
    auth.user_id = reply.at("localId").get<std::string>();
    uid_ = *auth.user_id;
    for (const char* name : kLoggers) {
      auto log = logger::get_logger(name);
      log->sinks().push_back(sink_);
      // Debug level is needed because analytics events are logged at debug, which events() relies
      // on.
      log->set_level(spdlog::level::debug);
    }
    // The pattern gives "logger level message", the form that log_lines and events search.
    sink_->set_pattern("%n %l %v");
    utils::UiHooks hooks;
    hooks.print = [this](const tui::StyledText& text, const std::string&) {
      std::lock_guard lock(mutex_);
      printed_.push_back(entry_text(text));
    };
    // prompts_ counts hand-backs and is not guarded by mutex_.
    hooks.receive_command = [this] { ++prompts_; };
    utils::set_ui_hooks(std::move(hooks));
    command_handlers::set_checkout_launcher([this](const std::string& url) {
      std::lock_guard lock(mutex_);
      launched_.push_back(url);
      // The flag stops the promise from being set twice, which would throw std::future_error on a
      // second launch.
      if (!launch_seen_set_) {
        launch_seen_set_ = true;
        launch_seen_.set_value();
      }
    });
  }
  void TearDown() override {
    command_handlers::set_checkout_launcher(nullptr);
    utils::set_ui_hooks({});
    for (const char* name : kLoggers) std::erase(logger::get_logger(name)->sinks(), sink_);
  }

  std::vector<std::string> printed() {
    std::lock_guard lock(mutex_);
    return printed_;
  }
  // The page addresses handed to the browser; waits for the first launch when `wait` is set.
  std::vector<std::string> launched(bool wait = false) {
    if (wait) {
      // A promise hands out its future only once, so launched(true) can be called only once per
      // test.
      EXPECT_EQ(launch_seen_.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    std::lock_guard lock(mutex_);
    return launched_;
  }
  int prompts() const { return prompts_; }

  // Log records holding `part`, as "logger level message".
  std::vector<std::string> log_lines(const std::string& part) const {
    std::vector<std::string> out;
    // The sink keeps only the latest 512 records. Trailing newlines are stripped before matching.
    for (auto l : sink_->last_formatted()) {
      while (!l.empty() && l.back() == '\n') l.pop_back();
      if (l.find(part) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  // The properties of each analytics event named `event`.
  std::vector<Json> events(const std::string& event) const {
    std::vector<Json> out;
    // Events are log records starting with this prefix; the rest of the line is parsed as a JSON
    // object of properties.
    const std::string mark = "analytics debug event " + event + " ";
    for (const auto& l : sink_->last_formatted())
      if (l.rfind(mark, 0) == 0) out.push_back(Json::parse(l.substr(mark.size())));
    return out;
  }

  void set_account(double balance, bool card) {
    ASSERT_EQ(standin_.post_json("/standin/billing", {{"uid", uid_}, {"balance", balance}, {"card", card}}).status,
              200);
  }
  // Gives null when the server has no record for this user.
  Json account() const { return standin_.get("/standin/billing").json().value(uid_, Json()); }
  // Arms the next answer of a billing function.
  void arm(const std::string& function, int status, const Json& body) {
    ASSERT_EQ(standin_.post_json("/standin/billing-next", {{"function", function}, {"status", status}, {"body", body}})
                  .status,
              200);
  }
  // The billing calls the stand-in received for `function`, oldest first.
  std::vector<Json> calls(const std::string& function) const {
    std::vector<Json> out;
    // Keeps only the records whose function field equals the name asked for, in the order the
    // server returned them.
    for (const Json& c : standin_.get("/standin/billing-calls").json())
      if (c.value("function", "") == function) out.push_back(c);
    return out;
  }
  void cloud_mode(const std::string& mode, int count = 1, int delay_ms = 0) {
    Json body = {{"mode", mode}, {"count", count}};
    // delay_ms is sent only when it is not zero.
    if (delay_ms) body["delay_ms"] = delay_ms;
    ASSERT_EQ(standin_.post_json("/standin/cloud-mode", body).status, 200);
  }

  static constexpr const char* kLoggers[] = {"root", "analytics", "on_add_funds_command",
                                             "on_payment_details_command"};
  cloud_test::StandinProcess standin_;
  std::string uid_;
  // One sink is shared by every logger in kLoggers, holding up to 512 records.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512);

 private:
  std::mutex mutex_;
  std::vector<std::string> printed_;
  std::vector<std::string> launched_;
  std::promise<void> launch_seen_;
  bool launch_seen_set_ = false;
  int prompts_ = 0;
};

}  // namespace zemble::billing_test
