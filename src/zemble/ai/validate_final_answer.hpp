#pragma once
// The check of a model's final answer against the request's reply format, the corrective text sent
// back when it does not fit, and the per-attempt count that ends an attempt after three bad ones.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "zemble/enums.hpp"
#include "zemble/support/record_schema.hpp"

namespace zemble::ai {

// The bad final answers of one model attempt. The LLM call layer holds one per attempt and hands
// it to every check of that attempt (tasks started inside the attempt share it by reference); a
// new one counts from 0. Not locked: one attempt's checks run one after another.
struct FinalAnswerState {
  int count = 0;
};

// Starts a new attempt: the count goes back to 0.
void start_final_answer_session(FinalAnswerState& state);

struct FinalAnswerCheck {
  bool success = false;
  std::string text;  // "SUCCESS", or the corrective text for the model
  // On success: the answer to hand to the stage, its declared values converted ("5" -> 5) and
  // undeclared keys kept as sent. Null otherwise.
  nlohmann::ordered_json answer;
};

// Checks `response` (the final_answer call's arguments) against `response_format`. A fit gives
// {true, "SUCCESS", converted answer} and leaves the count alone. A misfit logs "Bad final answer
// received", counts one bad answer in `state` and gives {false, corrective text}; the one that
// brings the count to 3 logs and throws ZembleFinalAnswerError("Bad final_answer repeated 3
// times.") instead. `llm_family` only picks the shape of the tool schema shown in the text; pass
// the family the tool was declared with. Synchronous; touches no shared data but `state`.
FinalAnswerCheck validate_final_answer(const nlohmann::ordered_json& response,
                                       const support::RecordType& response_format,
                                       FinalAnswerState& state,
                                       std::optional<LlmFamily> llm_family = std::nullopt);

}  // namespace zemble::ai
