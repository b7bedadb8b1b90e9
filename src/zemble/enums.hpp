#pragma once
// The program's enumerations. For each enumeration E:
//   to_string(e)            the member's value text, as stored, sent or shown ("openai", "max")
//   name_of(e)              the member's name ("OPENAI", "MAX")
//   enum_from_name<E>(s)    the member with that exact name, or nullopt
//   enum_members<E>()       every member in declaration order
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemble {

enum class InputMode { COMMAND, CHAT, PICKER, WAITING_FOR_GOAL, WAITING_FOR_TEXT };
enum class ThinkingLevel { DEFAULT, FAST, MORE, MAX };
enum class LlmFamily { OPENAI, GEMINI, ANTHROPIC, XAI, OPENROUTER };
// One member per LLM stage.
enum class LlmPurpose {
  SUMMARIES,
  EVALUATE_SUMMARY_UPDATE,
  QUESTION_GOAL,
  RESTATE_GOAL,
  ONE_LINE_GOAL,
  EPIC_GOALS,
  SUGGEST_SOLUTION,
  PICK_FILES,
  PLAN_SUBTASKS,
  GENERATE_CODE,
  REPAIR_TESTS,
  FAILING_TESTS,
  DISCOVER_TESTS,
  LINT_SOURCES,
  COMPILE_PROJECT,
  CHAT,
};
// Cloud functions of the maker's service; to_string gives the function's name.
enum class FirebaseFunction { GEMINI_RELAY, OPENAI_RELAY, GENERIC_RELAY, GET_PAYMENT_DETAILS, TAKE_PAYMENT };
// Vendor request settings; to_string gives the text sent in requests.
enum class OpenAIReasoningEffort { MINIMAL, LOW, MEDIUM, HIGH, XHIGH, MAX };
enum class OpenAIServiceTier { DEFAULT, FLEX, FAST };
enum class GeminiThinkingLevel { MINIMAL, LOW, MEDIUM, HIGH };
enum class GeminiServiceTier { STANDARD, PRIORITY };
// Gemini thinking budgets (to_int gives the token count).
enum class GeminiThinkingBudget { DYNAMIC, OFF, LOW, MEDIUM, HIGH };
enum class EpicIterationStatus { SUCCESS, FAILED };

std::string_view to_string(InputMode v);
std::string_view to_string(ThinkingLevel v);
std::string_view to_string(LlmFamily v);
std::string_view to_string(LlmPurpose v);
std::string_view to_string(FirebaseFunction v);  // the cloud function's name
std::string_view to_string(OpenAIReasoningEffort v);
std::string_view to_string(OpenAIServiceTier v);
std::string_view to_string(GeminiThinkingLevel v);
std::string_view to_string(GeminiServiceTier v);
std::string_view to_string(EpicIterationStatus v);
int to_int(GeminiThinkingBudget v);  // tokens; -1 lets the model decide
// The family whose value text is `text` ("openai"), or nullopt.
std::optional<LlmFamily> llm_family_from_string(std::string_view text);

#define ZEMBLE_ENUM_NAME(E) std::string_view name_of(E v);
ZEMBLE_ENUM_NAME(InputMode)
ZEMBLE_ENUM_NAME(ThinkingLevel)
ZEMBLE_ENUM_NAME(LlmFamily)
ZEMBLE_ENUM_NAME(LlmPurpose)
ZEMBLE_ENUM_NAME(FirebaseFunction)
ZEMBLE_ENUM_NAME(OpenAIReasoningEffort)
ZEMBLE_ENUM_NAME(OpenAIServiceTier)
ZEMBLE_ENUM_NAME(GeminiThinkingLevel)
ZEMBLE_ENUM_NAME(GeminiServiceTier)
ZEMBLE_ENUM_NAME(GeminiThinkingBudget)
ZEMBLE_ENUM_NAME(EpicIterationStatus)
#undef ZEMBLE_ENUM_NAME

template <class E>
const std::vector<E>& enum_members();
template <class E>
std::optional<E> enum_from_name(std::string_view name) {
  for (E e : enum_members<E>())
    if (name_of(e) == name) return e;
  return std::nullopt;
}

// The record of one catalogue model. Fields a model does not give are nullopt.
struct LlmModelTable {
  std::string id;
  LlmFamily family = LlmFamily::OPENAI;
  std::optional<std::string> reasoning;
  std::optional<double> temperature;
  std::optional<long long> context_size;
  double input_cost = 0.0;
  double output_cost = 0.0;
  std::optional<long long> long_context_threshold;
  std::optional<double> lc_input_cost;
  std::optional<double> lc_output_cost;
  std::optional<std::string> replica_of;
  std::optional<OpenAIReasoningEffort> openai_reasoning_effort;
  std::optional<std::string> openai_verbosity;
  std::optional<OpenAIServiceTier> openai_service_tier;
  std::optional<GeminiThinkingBudget> gemini_thinking_budget;
  std::optional<GeminiThinkingLevel> gemini_thinking_level;
  std::optional<GeminiServiceTier> gemini_service_tier;
  std::optional<std::string> openrouter_provider;
  bool operator==(const LlmModelTable&) const = default;
};

// Price mark-ups applied to vendor prices once, when the catalogue is built.
inline constexpr double ZEMBLE_MARKUP = 1.25;
inline constexpr double OPENROUTER_MARKUP = 1.055;

}  // namespace zemble
