/*
 * Checks a final_answer call against the request's reply format and counts misfits per attempt.
 * validate_final_answer runs the RecordType validation; a fit returns the converted value, and a
 * misfit is logged, counted in the caller's FinalAnswerState and answered with corrective text
 * holding the validation errors and the final_answer schema. start_final_answer_session sets the
 * count back to 0 between attempts.
 */
#include "zemble/ai/validate_final_answer.hpp"

#include "zemble/ai/create_final_answer_schema.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::ai {
namespace {

using Json = nlohmann::ordered_json;

// The misfit that brings the count to this number throws instead of returning text, so only the
// first two get corrective text.
constexpr int _MAX_BAD_FINAL_ANSWERS = 3;

int _increment_session_count(FinalAnswerState& state) { return ++state.count; }

// The count goes up before the test, so the third misfit in a row sees 3 and throws
// ZembleFinalAnswerError.
void _register_bad_final_answer(FinalAnswerState& state) {
  const int count = _increment_session_count(state);
  if (count >= _MAX_BAD_FINAL_ANSWERS) {
    const std::string message = "Bad final_answer repeated " + std::to_string(count) + " times.";
    logger::get_logger("root")->warn(message);
    throw ZembleFinalAnswerError(message);
  }
}

// The schema is rebuilt for each message from the format and family; both JSON blocks are indented
// by 2.
std::string _build_error_message(const Json& errors, const support::RecordType& response_format,
                                 std::optional<LlmFamily> llm_family) {
  const Json schema = create_final_answer_schema(response_format, llm_family);
  return "\nERROR: Bad call to final_answer. Try again to complete the task.\n\n# Error "
         "Details\n```json\n" +
         py::dumps(errors, 2, true) + "\n```\n\n# final_answer Tool Schema\n```json\n" +
         py::dumps(schema, 2, true) + "\n```\n";
}

}  // namespace

void start_final_answer_session(FinalAnswerState& state) { state.count = 0; }

FinalAnswerCheck validate_final_answer(const Json& response,
                                       const support::RecordType& response_format,
                                       FinalAnswerState& state,
                                       std::optional<LlmFamily> llm_family) {
  support::Validation checked = response_format.validate(response);
  if (checked.ok()) return {true, "SUCCESS", std::move(checked.value)};
  logger::get_logger("root")->warn("Bad final answer received");
  _register_bad_final_answer(state);
  return {false, _build_error_message(checked.errors, response_format, llm_family), nullptr};
}

}  // namespace zemble::ai
