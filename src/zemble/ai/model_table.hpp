#pragma once
// Which catalogue models serve each LLM purpose and thinking level: ordered fail-over lists of
// eight members (one setting per vendor, direct and through OpenRouter), and the stronger model
// that a thinking boost switches to. Built at load time; immutable, readable from any thread.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zemble/enums.hpp"
#include "zemble/llm_roster.hpp"

namespace zemble::ai {

using ModelList = std::vector<LlmModel>;
// Level -> list, in map order. Entries point at lists that live for the whole run; the four coding
// purposes share the published coding lists themselves.
using LevelMap = std::vector<std::pair<ThinkingLevel, const ModelList*>>;
using PurposeTable = std::vector<std::pair<LlmPurpose, LevelMap>>;

struct BoostTable {
  // OPENAI, ANTHROPIC, GEMINI, XAI -> a direct member of that family.
  std::vector<std::pair<LlmFamily, LlmModel>> direct;
  // The OPENROUTER entry: vendor family -> the OpenRouter twin of that vendor's boost model.
  std::vector<std::pair<LlmFamily, LlmModel>> openrouter;
};

extern const ModelList DEFAULT_MODELS;
extern const ModelList CODING_DEFAULT;
extern const ModelList CODING_FAST;
extern const ModelList CODING_MORE;
extern const ModelList CODING_MAX;
extern const BoostTable THINKING_BOOST_MODEL_TABLE;
extern const PurposeTable PURPOSE_THINKING_MODEL_TABLE;

// The list for `purpose` at `level`. A level that the purpose's map lacks (PLAN_SUBTASKS asks for
// MORE) gives the purpose's DEFAULT list, so every request gets a list.
const ModelList& model_list_for(LlmPurpose purpose, ThinkingLevel level = ThinkingLevel::DEFAULT);

// The model that replaces `model` under a thinking boost: the boost model of its family, or for an
// OpenRouter twin the OpenRouter boost model of the vendor it mirrors. nullopt for a member that
// mirrors no vendor model (OR_MIMO_2_6_PRO).
std::optional<LlmModel> boost_model_for(LlmModel model);

}  // namespace zemble::ai
