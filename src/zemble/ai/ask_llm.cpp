/*
 * Runs one LLM request over an ordered list of models until one of them answers. ask_llm drops
 * models whose context leaves too little headroom. invoke_with_retry then sends the prompt down
 * the generic, OpenAI or Gemini path through invoke_llm. When _exception_is_402 finds a 402
 * anywhere in the failure's cause chain, it tops up once and repeats the call. A failed model has
 * the checkpoint reverted while a goal stage runs and counts as a failover. Insufficient balance
 * and ZembleAbortChat end the whole request, and cancellation always passes through unchanged.
 */
#include "zemble/ai/ask_llm.hpp"

#include <fmt/format.h>

#include <cmath>
#include <deque>
#include <set>

#include "zemble/ai/gemini.hpp"
#include "zemble/ai/generic.hpp"
#include "zemble/ai/openai.hpp"
#include "zemble/analytics.hpp"
#include "zemble/balance.hpp"
#include "zemble/checkpoints.hpp"
#include "zemble/firebase.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/http.hpp"
#include "zemble/utils.hpp"

namespace zemble::ai {
namespace {

// A failed request puts the project files back only while a goal stage runs: otherwise the
// active checkpoint belongs to a finished goal, and reverting it would undo the work done since.
bool goal_stage_running() {
  // An unset handle, an empty one or a finished task all mean no goal stage is running.
  const TaskHandle& goal = get_workflow_state().current_goal_task;
  return goal && *goal && !goal->done();
}

Awaitable<void> revert_if_goal_stage() {
  if (goal_stage_running()) co_await revert_to_checkpoint_in_worker();
}

// The prompt itself when the conversation already ends with it as the user's message.
std::optional<std::string> history_current_prompt(const LlmParams& params,
                                                  const std::string& prompt) {
  const Json& messages = params.messages;
  if (!messages.is_array() || messages.empty()) return std::nullopt;
  const Json& last = messages.back();
  if (!last.is_object()) return std::nullopt;
  auto role = last.find("role");
  auto content = last.find("content");
  if (role == last.end() || *role != "user" || content == last.end() || *content != prompt)
    return std::nullopt;
  return prompt;
}

Awaitable<LlmResult> invoke_llm(LlmModel model, const std::string& prompt, const LlmParams& params,
                                std::optional<double> proxy_timeout, bool use_generic,
                                LlmAttempt& attempt) {
  // When the last history message is the user's prompt word for word, the prompt goes to the
  // vendor unsanitised. build_provider_history then finds it equal to that last message and
  // appends no second copy, whereas a sanitised text that differed would be added again.
  const std::optional<std::string> in_history = history_current_prompt(params, prompt);
  if (use_generic || (model.family() != LlmFamily::OPENAI && model.family() != LlmFamily::GEMINI)) {
    std::string text = in_history ? *in_history : sanitise_text_for_openai(prompt);
    co_return co_await call_generic_llm(model, std::move(text), params, proxy_timeout, attempt);
  }
  if (model.family() == LlmFamily::OPENAI) {
    std::string text = in_history ? *in_history : sanitise_text_for_openai(prompt, model.id());
    co_return co_await call_openai_llm(model, std::move(text), params, proxy_timeout, attempt);
  }
  std::string text = in_history ? *in_history : sanitise_text_for_gemini(prompt);
  co_return co_await call_gemini_llm(model, std::move(text), params, proxy_timeout, attempt);
}

// Any failure of the top-up other than cancellation is logged and reported as false, so the caller
// ends with InsufficientBalanceError rather than the top-up's own error.
Awaitable<bool> attempt_top_up() {
  std::exception_ptr failure;
  try {
    co_return co_await balance::ensure_balance();
  } catch (...) {
    failure = std::current_exception();
  }
  if (is_cancelled(failure)) std::rethrow_exception(failure);
  logger::root_log()->warn("ensure_balance raised an exception: {}", describe(failure));
  co_return false;
}

// One attempt: the vendor path, and once more after a successful top-up when the relay refused
// for lack of funds.
Awaitable<LlmResult> invoke_with_retry(LlmModel model, const std::string& prompt,
                                       const LlmParams& params, std::optional<double> proxy_timeout,
                                       bool use_generic) {
  logger::root_log()->info("Attempting LLM call with model: {} ({})", model.name(),
                           to_string(model.family()));
  // The failure is kept in a pointer and handled after the try block because co_await, needed for
  // the top-up below, is not allowed inside a catch handler.
  std::exception_ptr failure;
  {
    // Each call gets a fresh LlmAttempt; this one is destroyed at the end of the block, before the
    // retry builds its own.
    LlmAttempt attempt;
    try {
      co_return co_await invoke_llm(model, prompt, params, proxy_timeout, use_generic, attempt);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Only a 402 found somewhere in the cause chain leads to a top-up; every other error, and any
  // cancellation, leaves this function unchanged.
  if (is_cancelled(failure) || !_exception_is_402(failure)) std::rethrow_exception(failure);

  logger::root_log()->info("Detected HTTP 402 from LLM proxy: attempting top-up");
  if (co_await attempt_top_up()) {
    logger::root_log()->info("Top-up succeeded; retrying LLM call once");
    LlmAttempt retry;
    co_return co_await invoke_llm(model, prompt, params, proxy_timeout, use_generic, retry);
  }
  utils::cout("\nInsufficient balance, unable to continue.", "red");
  analytics::track_low_balance(get_state().auth.user_id);
  logger::root_log()->warn("Auto top-up failed; aborting due to insufficient balance");
  throw InsufficientBalanceError(failure);
}

void validate_response_format(const Json& outputs, const LlmParams& params) {
  // Only the first output is checked; an empty list, as left when a tool loop spends its budget,
  // passes without a check.
  if (!params.response_format || outputs.empty()) return;
  const support::Validation v = params.response_format->validate(outputs.front());
  if (v.ok()) return;
  const std::string errors = v.errors.dump();
  logger::root_log()->error("Validation of the LLM response against the response format failed: {}",
                            errors);
  throw ZembleInvalidResponseError("The answer does not match the reply format: " + errors);
}

// The exception held by `e`, for walking its chain; null when it is not a std::exception.
const std::exception* held(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return &x;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// Walks the cause chain breadth-first through ZembleError::cause and std::nested_exception, with
// seen holding the addresses already visited so a shared or cyclic link is looked at once. For
// example, std::throw_with_nested over an HttpStatusError 402 yields an object that is also a
// nested_exception, so its nested_ptr is queued and the 402 is found on the next round.
bool _exception_is_402(std::exception_ptr e) {
  std::set<const void*> seen;
  std::deque<std::exception_ptr> queue{std::move(e)};
  while (!queue.empty()) {
    std::exception_ptr cur = std::move(queue.front());
    queue.pop_front();
    if (!cur) continue;
    const std::exception* x = held(cur);
    if (!x || !seen.insert(x).second) continue;
    if (auto status = dynamic_cast<const http::HttpStatusError*>(x);
        status && status->status() == 402)
      return true;
    if (auto z = dynamic_cast<const ZembleError*>(x); z && z->cause()) queue.push_back(z->cause());
    if (auto n = dynamic_cast<const std::nested_exception*>(x); n && n->nested_ptr())
      queue.push_back(n->nested_ptr());
  }
  return false;
}

bool _should_skip_for_headroom(const std::string& prompt, LlmModel model) {
  const long long tokens = count_tokens(prompt, model.id());
  const std::optional<long long> ctx = effective_context_size(model);
  // A model with no known context size is never skipped.
  if (!ctx) return false;
  const int percent = static_cast<int>(HEADROOM_PERCENT * 100);
  if (tokens > *ctx) {
    logger::root_log()->info("Skipping model {}: prompt {} exceeds context {} (Headroom: {}%)",
                             model.name(), tokens, *ctx, percent);
    return true;
  }
  // The threshold leaves HEADROOM_PERCENT of the context free, rounded down: a ratio of 0.1 on a
  // 128000-token context gives floor(115200.0) = 115200, so a 115201-token prompt is skipped.
  const auto threshold =
      static_cast<long long>(std::floor(static_cast<double>(*ctx) * (1.0 - HEADROOM_PERCENT)));
  if (tokens > threshold) {
    logger::root_log()->info(
        "Skipping model {}: prompt {} > threshold {} (context {}, Headroom: {}%)", model.name(),
        tokens, threshold, *ctx, percent);
    return true;
  }
  return false;
}

const Json& first_answer(const Json& outputs) {
  if (!outputs.is_array() || outputs.empty()) throw std::runtime_error("The model gave no answer.");
  return outputs.front();
}

Awaitable<Json> ask_llm(std::vector<LlmModel> models, std::string prompt,
                        std::optional<LlmParams> params, std::optional<double> proxy_timeout,
                        bool use_generic) {
  co_await ensure_valid_token();
  const LlmParams model_params = params.value_or(LlmParams{});
  std::exception_ptr last_exception;
  int failover_count = 0;
  const analytics::UserId user_id = get_state().auth.user_id;

  for (LlmModel model : models) {
    // A skipped model neither counts as a failover nor sets last_exception.
    if (_should_skip_for_headroom(prompt, model)) continue;
    std::exception_ptr failure;
    try {
      LlmResult result =
          co_await invoke_with_retry(model, prompt, model_params, proxy_timeout, use_generic);
      validate_response_format(result.outputs, model_params);
      co_return std::move(result.outputs);
    } catch (...) {
      failure = std::current_exception();
    }
    // Cancellation and exceptions not derived from std::exception leave at once, without a revert
    // or a failover.
    if (is_cancelled(failure) || !held(failure)) std::rethrow_exception(failure);
    bool ends_request = false;
    // The rethrow only sorts the failure. An abort leaves without reverting, insufficient balance
    // ends the request after a revert, and any other std::exception moves on to the next model.
    try {
      std::rethrow_exception(failure);
    } catch (const ZembleAbortChat&) {
      throw;
    } catch (const InsufficientBalanceError&) {
      ends_request = true;
    } catch (const std::exception&) {
    }
    if (ends_request) {
      co_await revert_if_goal_stage();
      std::rethrow_exception(failure);
    }
    last_exception = failure;
    co_await revert_if_goal_stage();
    logger::root_log()->warn("LLM call with {} failed: {}", model.name(), describe(failure));
    ++failover_count;
    analytics::track_model_failover(user_id, std::string(model.name()),
                                    std::string(to_string(model.family())), failover_count);
  }
  logger::root_log()->error("All configured LLM models failed.");
  analytics::track_all_models_fail(user_id);
  co_await revert_if_goal_stage();
  // last_exception is unset only when the list was empty or every model was skipped for headroom.
  if (last_exception) std::rethrow_exception(last_exception);
  throw std::runtime_error(
      "No LLM models were provided or all models failed without an explicit exception.");
}

}  // namespace zemble::ai
