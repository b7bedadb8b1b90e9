#pragma once
// The single entry of every LLM request: tries the stage's models in order, skips those whose
// context window leaves too little headroom for the prompt, sends the request down the vendor path
// of the model's family, fails over to the next model when one fails (putting the project files
// back while a goal stage runs), and tops the account up once when the relay refuses for lack of
// funds. Loop thread only; keeps nothing between calls.
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "zemble/ai/llm.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/llm_roster.hpp"
#include "zemble/support/task.hpp"

namespace zemble::ai {

using Json = nlohmann::ordered_json;

// The request ended because the relay refused for lack of funds and no top-up helped. Its cause is
// the refusal.
class InsufficientBalanceError : public ZembleError {
 public:
  explicit InsufficientBalanceError(std::exception_ptr cause)
      : ZembleError("Insufficient balance, unable to continue.", std::move(cause)) {}
};

// The output list of the first model that answers: one text (or null) without a reply format, the
// validated final answer with one; empty when the model's tool loop spent its request budget.
// Throws the last model's error when every attempted model failed, std::runtime_error "No LLM
// models were provided or all models failed without an explicit exception." when none was
// attempted, InsufficientBalanceError after a failed top-up; ZembleAbortChat and Cancelled pass at
// once.
Awaitable<Json> ask_llm(std::vector<LlmModel> models, std::string prompt,
                        std::optional<LlmParams> params = std::nullopt,
                        std::optional<double> proxy_timeout = std::nullopt,
                        bool use_generic = false);

// The first item of an ask_llm result; std::runtime_error "The model gave no answer." when the
// list is empty, so a stage never reads past it.
const Json& first_answer(const Json& outputs);

// Exposed for tests.
// True when an HTTP 402 answer lies anywhere along `e`'s chain of causes.
bool _exception_is_402(std::exception_ptr e);
// True (after the log line) when the prompt leaves `model` too little headroom.
bool _should_skip_for_headroom(const std::string& prompt, LlmModel model);

}  // namespace zemble::ai
