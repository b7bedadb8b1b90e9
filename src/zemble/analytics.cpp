/*
 * Turns each kind of usage event into a JSON property object and hands it to emit, which writes
 * the event name and the compact JSON as one debug line on the "analytics" logger. Each track_
 * function only maps its arguments to named properties; absent optional values become JSON null.
 * Because ordered_json keeps insertion order, the keys appear in the order each function lists
 * them.
 */
#include "zemble/analytics.hpp"

#include <nlohmann/json.hpp>

#include "zemble/logger.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::analytics {
namespace {

using Json = nlohmann::ordered_json;

// An absent user id is recorded as null rather than left out, so every event that carries user_id
// has the key.
Json id_value(const UserId& id) { return id ? Json(*id) : Json(nullptr); }

// Records one event; swallows every failure, since analytics must never disturb the caller.
void emit(const char* event, Json props) noexcept {
  // The catch-all covers logger lookup and JSON dumping; without it an exception here would reach
  // noexcept and end the program.
  try {
    logger::get_logger("analytics")->debug("event {} {}", event, py::dumps_compact(props));
  } catch (...) {
  }
}

}  // namespace

// The startup event carries an empty object.
void track_startup() { emit("startup", Json::object()); }

void track_command(const std::string& command, const UserId& user_id) {
  emit("command", {{"command", command}, {"user_id", id_value(user_id)}});
}

// Login failures and feedback failures carry no user id.
void track_login_failure(const std::string& reason) { emit("login_failure", {{"reason", reason}}); }

void track_low_balance(const UserId& user_id) {
  emit("low_balance", {{"user_id", id_value(user_id)}});
}

void track_goal_success(const UserId& user_id) {
  emit("goal_success", {{"user_id", id_value(user_id)}});
}

void track_goal_failure(const UserId& user_id, const std::string& error) {
  emit("goal_failure", {{"user_id", id_value(user_id)}, {"error", error}});
}

void track_init_success(const UserId& user_id) {
  emit("init_success", {{"user_id", id_value(user_id)}});
}

void track_init_failure(const UserId& user_id, const std::string& error) {
  emit("init_failure", {{"user_id", id_value(user_id)}, {"error", error}});
}

// failover_count goes in as a JSON integer, the names as strings.
void track_model_failover(const UserId& user_id, const std::string& model_name,
                          const std::string& llm_family, int failover_count) {
  emit("model_failover", {{"user_id", id_value(user_id)},
                          {"model_name", model_name},
                          {"llm_family", llm_family},
                          {"failover_count", failover_count}});
}

void track_all_models_fail(const UserId& user_id) {
  emit("all_models_fail", {{"user_id", id_value(user_id)}});
}

// Missing token counts become null, the same way as a missing user id; duration is stored as
// given.
void track_llm_stats(const UserId& user_id, std::optional<long long> input_tokens,
                     std::optional<long long> output_tokens, long long duration,
                     const std::string& model_name, const std::string& llm_family) {
  emit("llm_stats", {{"user_id", id_value(user_id)},
                     {"input_tokens", input_tokens ? Json(*input_tokens) : Json(nullptr)},
                     {"output_tokens", output_tokens ? Json(*output_tokens) : Json(nullptr)},
                     {"duration", duration},
                     {"model_name", model_name},
                     {"llm_family", llm_family}});
}

// Rates and amounts are stored as JSON numbers without rounding.
void track_dev_rate_update(const UserId& user_id, double rate) {
  emit("dev_rate_update", {{"user_id", id_value(user_id)}, {"rate", rate}});
}

void track_add_funds_success(const UserId& user_id, double amount) {
  emit("add_funds_success", {{"user_id", id_value(user_id)}, {"amount", amount}});
}

// An unknown amount becomes null, so the key is always present.
void track_add_funds_failure(const UserId& user_id, std::optional<double> amount,
                             const std::string& reason) {
  emit("add_funds_failure", {{"user_id", id_value(user_id)},
                             {"amount", amount ? Json(*amount) : Json(nullptr)},
                             {"reason", reason}});
}

void track_payment_details_success(const UserId& user_id) {
  emit("payment_details_success", {{"user_id", id_value(user_id)}});
}

void track_payment_details_failure(const UserId& user_id, const std::string& reason) {
  emit("payment_details_failure", {{"user_id", id_value(user_id)}, {"reason", reason}});
}

void track_feedback_success(const UserId& user_id) {
  emit("feedback_success", {{"user_id", id_value(user_id)}});
}

void track_feedback_failure(const std::string& error) {
  emit("feedback_failure", {{"error", error}});
}

}  // namespace zemble::analytics
