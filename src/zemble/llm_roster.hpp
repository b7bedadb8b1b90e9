#pragma once
// The model catalogue: every LLM the program can call, one LlmModel member per usable variant
// (model id plus reasoning effort, thinking level or service tier), with prices after the mark-ups.
// Built once at load time; immutable, readable from any thread.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zemble/enums.hpp"

namespace zemble {

// A catalogue member. Cheap to copy; two values are equal only when they are the same member.
class LlmModel {
 public:
  enum Member : int {
    GPT_6_1_SOL_XHIGH,
    OR_GPT_6_1_SOL_XHIGH,
    GPT_6_1_SOL_MEDIUM,
    OR_GPT_6_1_SOL_MEDIUM,
    GPT_6_1_SOL_LOW,
    OR_GPT_6_1_SOL_LOW,
    GPT_6_LUNA_MAX,
    OR_GPT_6_LUNA_MAX,
    GPT_6_LUNA_HIGH,
    OR_GPT_6_LUNA_HIGH,
    GPT_6_LUNA_MEDIUM_FAST,
    OR_GPT_6_LUNA_MEDIUM_FAST,
    GPT_6_LUNA_MEDIUM,
    OR_GPT_6_LUNA_MEDIUM,
    GPT_6_LUNA_LOW_FAST,
    OR_GPT_6_LUNA_LOW_FAST,
    GPT_6_LUNA_LOW,
    OR_GPT_6_LUNA_LOW,
    GEMINI_3_8_FLASH_HIGH,
    OR_GEMINI_3_8_FLASH_HIGH,
    GEMINI_3_8_FLASH_MEDIUM,
    OR_GEMINI_3_8_FLASH_MEDIUM,
    GEMINI_3_7_FLASH_HIGH,
    OR_GEMINI_3_7_FLASH_HIGH,
    GEMINI_3_7_FLASH_MEDIUM,
    OR_GEMINI_3_7_FLASH_MEDIUM,
    GEMINI_3_5_FLASH_LITE_HIGH,
    OR_GEMINI_3_5_FLASH_LITE_HIGH,
    GEMINI_3_5_FLASH_LITE_MEDIUM,
    OR_GEMINI_3_5_FLASH_LITE_MEDIUM,
    GEMINI_3_5_FLASH_LITE_MEDIUM_FAST,
    OR_GEMINI_3_5_FLASH_LITE_MEDIUM_FAST,
    GEMINI_3_5_FLASH_LITE_LOW_FAST,
    OR_GEMINI_3_5_FLASH_LITE_LOW_FAST,
    GEMINI_3_1_FLASH_LITE,
    OR_GEMINI_3_1_FLASH_LITE,
    CLAUDE_OPUS_5_5,
    OR_CLAUDE_OPUS_5_5,
    CLAUDE_SONNET_5_5,
    OR_CLAUDE_SONNET_5_5,
    CLAUDE_HAIKU_4_5,
    OR_CLAUDE_HAIKU_4_5,
    GROK_4_6_HIGH,
    OR_GROK_4_6_HIGH,
    GROK_4_6_MEDIUM,
    OR_GROK_4_6_MEDIUM,
    GROK_4_3_HIGH,
    OR_GROK_4_3_HIGH,
    GROK_4_3_MEDIUM,
    OR_GROK_4_3_MEDIUM,
    GROK_4_3_LOW,
    OR_GROK_4_3_LOW,
    OR_MIMO_2_6_PRO
  };
  static constexpr std::size_t COUNT = static_cast<std::size_t>(OR_MIMO_2_6_PRO) + 1;

  constexpr LlmModel(Member m) : m_(m) {}  // NOLINT: members convert implicitly
  constexpr Member member() const { return m_; }
  bool operator==(const LlmModel&) const = default;

  // The member's identifier ("GPT_6_1_SOL_XHIGH") and its record.
  std::string_view name() const;
  const LlmModelTable& value() const;

  // Fields of the record, returned unchanged (absent stays nullopt). context_size has no accessor:
  // read value().context_size.
  const std::string& id() const { return value().id; }
  LlmFamily family() const { return value().family; }
  const std::optional<std::string>& reasoning() const { return value().reasoning; }
  std::optional<double> temperature() const { return value().temperature; }
  double input_cost() const { return value().input_cost; }
  double output_cost() const { return value().output_cost; }
  std::optional<long long> long_context_threshold() const { return value().long_context_threshold; }
  std::optional<double> lc_input_cost() const { return value().lc_input_cost; }
  std::optional<double> lc_output_cost() const { return value().lc_output_cost; }
  const std::optional<std::string>& replica_of() const { return value().replica_of; }
  std::optional<OpenAIReasoningEffort> openai_reasoning_effort() const {
    return value().openai_reasoning_effort;
  }
  const std::optional<std::string>& openai_verbosity() const { return value().openai_verbosity; }
  std::optional<OpenAIServiceTier> openai_service_tier() const { return value().openai_service_tier; }
  std::optional<GeminiThinkingBudget> gemini_thinking_budget() const {
    return value().gemini_thinking_budget;
  }
  std::optional<GeminiThinkingLevel> gemini_thinking_level() const {
    return value().gemini_thinking_level;
  }
  std::optional<GeminiServiceTier> gemini_service_tier() const { return value().gemini_service_tier; }
  const std::optional<std::string>& openrouter_provider() const { return value().openrouter_provider; }

  // The first member, in definition order, whose id equals `model_id` exactly. Throws
  // std::invalid_argument("Unknown LLM model: <model_id>") when none has it.
  static LlmModel from_id(std::string_view model_id);
  // The member named `name` ("GPT_6_LUNA_LOW"), or nullopt.
  static std::optional<LlmModel> from_name(std::string_view name);
  // Every member in definition order.
  static const std::array<LlmModel, COUNT>& members();

 private:
  Member m_;
};

// The context size that the call layer uses: the member's own, else that of the member named by
// replica_of; nullopt when neither is known.
std::optional<long long> effective_context_size(LlmModel model);

}  // namespace zemble

template <>
struct std::hash<zemble::LlmModel> {
  std::size_t operator()(const zemble::LlmModel& m) const noexcept {
    return static_cast<std::size_t>(m.member());
  }
};
