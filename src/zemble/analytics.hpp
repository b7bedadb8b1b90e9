#pragma once
// Usage events about the program's use (start-up, commands, goals, sign-in, model fail-over, LLM
// statistics, billing). Each call records one event in the application log at debug level. Every
// call returns at once and never throws. Tokens and other secrets are never part of an event.
#include <optional>
#include <string>

namespace zemble::analytics {

using UserId = std::optional<std::string>;

void track_startup();
void track_command(const std::string& command, const UserId& user_id);
void track_login_failure(const std::string& reason);
void track_low_balance(const UserId& user_id);
void track_goal_success(const UserId& user_id);
void track_goal_failure(const UserId& user_id, const std::string& error);
void track_init_success(const UserId& user_id);
void track_init_failure(const UserId& user_id, const std::string& error);
void track_model_failover(const UserId& user_id, const std::string& model_name,
                          const std::string& llm_family, int failover_count);
void track_all_models_fail(const UserId& user_id);
// Token counts are nullopt when the relay's answer lacked them; duration in whole seconds.
void track_llm_stats(const UserId& user_id, std::optional<long long> input_tokens,
                     std::optional<long long> output_tokens, long long duration,
                     const std::string& model_name, const std::string& llm_family);
void track_dev_rate_update(const UserId& user_id, double rate);
void track_add_funds_success(const UserId& user_id, double amount);
void track_add_funds_failure(const UserId& user_id, std::optional<double> amount,
                             const std::string& reason);
void track_payment_details_success(const UserId& user_id);
void track_payment_details_failure(const UserId& user_id, const std::string& reason);
void track_feedback_success(const UserId& user_id);
void track_feedback_failure(const std::string& error);

}  // namespace zemble::analytics
