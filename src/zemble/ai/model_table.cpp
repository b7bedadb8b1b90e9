/*
 * Holds the fixed tables that pick models. Each purpose maps thinking levels to ordered
 * eight-model lists, and the boost table maps a vendor family to its stronger model, direct or
 * through OpenRouter. model_list_for scans the purpose table for an exact level and falls back to
 * that purpose's DEFAULT entry. boost_model_for sends an OpenRouter twin through the vendor model
 * it mirrors. Every object here is a namespace-scope constant built during static initialisation
 * in definition order, so a list copied from another must be defined below it.
 */
#include "zemble/ai/model_table.hpp"

#include <stdexcept>

namespace zemble::ai {

namespace {
using M = LlmModel;
}  // namespace

// Built in this order; the purpose table takes the coding lists as they stand here.
const ModelList DEFAULT_MODELS = {
    M::GPT_6_LUNA_HIGH, M::OR_GPT_6_LUNA_HIGH, M::GEMINI_3_5_FLASH_LITE_HIGH,
    M::OR_GEMINI_3_5_FLASH_LITE_HIGH, M::GROK_4_3_MEDIUM, M::OR_GROK_4_3_MEDIUM,
    M::OR_CLAUDE_HAIKU_4_5, M::CLAUDE_HAIKU_4_5};

// This copy is made during static initialisation and is valid only because DEFAULT_MODELS is
// defined earlier in this same file, since objects in one translation unit are built in definition
// order.
const ModelList CODING_DEFAULT = DEFAULT_MODELS;

const ModelList CODING_FAST = {
    M::GPT_6_LUNA_MEDIUM_FAST, M::OR_GPT_6_LUNA_MEDIUM_FAST, M::GEMINI_3_5_FLASH_LITE_MEDIUM_FAST,
    M::OR_GEMINI_3_5_FLASH_LITE_MEDIUM_FAST, M::GROK_4_3_LOW, M::OR_GROK_4_3_LOW,
    M::OR_CLAUDE_HAIKU_4_5, M::CLAUDE_HAIKU_4_5};

const ModelList CODING_MORE = {
    M::GPT_6_1_SOL_MEDIUM, M::OR_GPT_6_1_SOL_MEDIUM, M::GEMINI_3_8_FLASH_MEDIUM,
    M::OR_GEMINI_3_8_FLASH_MEDIUM, M::GROK_4_6_MEDIUM, M::OR_GROK_4_6_MEDIUM,
    M::OR_CLAUDE_SONNET_5_5, M::CLAUDE_SONNET_5_5};

// The Anthropic pair comes before the xAI pair here.
const ModelList CODING_MAX = {
    M::GPT_6_1_SOL_XHIGH, M::OR_GPT_6_1_SOL_XHIGH, M::GEMINI_3_8_FLASH_HIGH,
    M::OR_GEMINI_3_8_FLASH_HIGH, M::OR_CLAUDE_OPUS_5_5, M::CLAUDE_OPUS_5_5, M::GROK_4_6_HIGH,
    M::OR_GROK_4_6_HIGH};

// Aggregate initialisation fills the members in declaration order, so the first brace group
// becomes `direct` and the second becomes `openrouter`. Swapping the groups would hand direct
// models OpenRouter twins. Lookups take the first entry whose family matches.
const BoostTable THINKING_BOOST_MODEL_TABLE = {
    {{LlmFamily::OPENAI, M::GPT_6_1_SOL_MEDIUM},
     {LlmFamily::ANTHROPIC, M::CLAUDE_SONNET_5_5},
     {LlmFamily::GEMINI, M::GEMINI_3_8_FLASH_MEDIUM},
     {LlmFamily::XAI, M::GROK_4_6_MEDIUM}},
    {{LlmFamily::OPENAI, M::OR_GPT_6_1_SOL_MEDIUM},
     {LlmFamily::ANTHROPIC, M::OR_CLAUDE_SONNET_5_5},
     {LlmFamily::GEMINI, M::OR_GEMINI_3_8_FLASH_MEDIUM},
     {LlmFamily::XAI, M::OR_GROK_4_6_MEDIUM}},
};

namespace {

// The purpose-only lists below are reached only through the pointers in
// PURPOSE_THINKING_MODEL_TABLE. The anonymous namespace keeps their names out of other files.
const ModelList _LIGHT_DEFAULT = {
    M::GPT_6_LUNA_LOW, M::OR_GPT_6_LUNA_LOW, M::GEMINI_3_1_FLASH_LITE, M::OR_GEMINI_3_1_FLASH_LITE,
    M::GROK_4_3_LOW, M::OR_GROK_4_3_LOW, M::OR_CLAUDE_HAIKU_4_5, M::CLAUDE_HAIKU_4_5};
const ModelList _QUESTION_GOAL_DEFAULT = {
    M::GPT_6_LUNA_MEDIUM, M::OR_GPT_6_LUNA_MEDIUM, M::GEMINI_3_5_FLASH_LITE_MEDIUM,
    M::OR_GEMINI_3_5_FLASH_LITE_MEDIUM, M::GROK_4_3_MEDIUM, M::OR_GROK_4_3_MEDIUM,
    M::OR_CLAUDE_HAIKU_4_5, M::CLAUDE_HAIKU_4_5};
const ModelList _SUGGEST_SOLUTION_DEFAULT = {
    M::GPT_6_LUNA_HIGH, M::OR_GPT_6_LUNA_HIGH, M::GEMINI_3_5_FLASH_LITE_MEDIUM,
    M::OR_GEMINI_3_5_FLASH_LITE_MEDIUM, M::GROK_4_3_MEDIUM, M::OR_GROK_4_3_MEDIUM,
    M::OR_CLAUDE_SONNET_5_5, M::CLAUDE_SONNET_5_5};
const ModelList _DISCOVER_TESTS_DEFAULT = {
    M::GPT_6_LUNA_MEDIUM, M::OR_GPT_6_LUNA_MEDIUM, M::GEMINI_3_1_FLASH_LITE,
    M::OR_GEMINI_3_1_FLASH_LITE, M::GROK_4_3_LOW, M::OR_GROK_4_3_LOW, M::OR_CLAUDE_HAIKU_4_5,
    M::CLAUDE_HAIKU_4_5};
const ModelList _CHAT_DEFAULT = {
    M::GPT_6_LUNA_MEDIUM, M::OR_GPT_6_LUNA_MEDIUM, M::GEMINI_3_5_FLASH_LITE_MEDIUM,
    M::OR_GEMINI_3_5_FLASH_LITE_MEDIUM, M::GROK_4_3_LOW, M::OR_GROK_4_3_LOW,
    M::OR_CLAUDE_HAIKU_4_5, M::CLAUDE_HAIKU_4_5};
const ModelList _CHAT_FAST = {
    M::GPT_6_LUNA_LOW_FAST, M::OR_GPT_6_LUNA_LOW_FAST, M::GEMINI_3_5_FLASH_LITE_LOW_FAST,
    M::OR_GEMINI_3_5_FLASH_LITE_LOW_FAST, M::GROK_4_3_LOW, M::OR_GROK_4_3_LOW,
    M::OR_CLAUDE_HAIKU_4_5, M::CLAUDE_HAIKU_4_5};
const ModelList _CHAT_MORE = {
    M::GPT_6_1_SOL_LOW, M::OR_GPT_6_1_SOL_LOW, M::GEMINI_3_8_FLASH_MEDIUM,
    M::OR_GEMINI_3_8_FLASH_MEDIUM, M::GROK_4_6_MEDIUM, M::OR_GROK_4_6_MEDIUM,
    M::OR_CLAUDE_SONNET_5_5, M::CLAUDE_SONNET_5_5};
// The Gemini pair puts its OpenRouter twin first here.
const ModelList _CHAT_MAX = {
    M::GPT_6_1_SOL_XHIGH, M::OR_GPT_6_1_SOL_XHIGH, M::OR_GEMINI_3_8_FLASH_HIGH,
    M::GEMINI_3_8_FLASH_HIGH, M::GROK_4_6_HIGH, M::OR_GROK_4_6_HIGH, M::OR_CLAUDE_OPUS_5_5,
    M::CLAUDE_OPUS_5_5};

// Separate copies of coding lists for purposes that must not follow later changes to them.
const ModelList _EPIC_GOALS_DEFAULT = CODING_MORE;
const ModelList _EPIC_GOALS_MAX = CODING_MAX;
const ModelList _SUGGEST_SOLUTION_FAST = CODING_FAST;
const ModelList _SUGGEST_SOLUTION_MORE = CODING_MORE;
const ModelList _SUGGEST_SOLUTION_MAX = CODING_MAX;
const ModelList _PLAN_SUBTASKS_DEFAULT = CODING_MORE;
const ModelList _PLAN_SUBTASKS_MAX = CODING_MAX;

using L = ThinkingLevel;
using P = LlmPurpose;

// Each call returns a fresh map, but every copy points at the same _LIGHT_DEFAULT. Because the map
// holds only DEFAULT, any level asked of these purposes yields that one list.
LevelMap _light() { return {{L::DEFAULT, &_LIGHT_DEFAULT}}; }
// The entries point at the published coding lists, not at copies, so GENERATE_CODE, REPAIR_TESTS,
// COMPILE_PROJECT and LINT_SOURCES see exactly CODING_*. Entry order does not change lookup
// because each level appears once.
LevelMap _coding() {
  return {{L::DEFAULT, &CODING_DEFAULT}, {L::MORE, &CODING_MORE}, {L::FAST, &CODING_FAST},
          {L::MAX, &CODING_MAX}};
}

}  // namespace

const PurposeTable PURPOSE_THINKING_MODEL_TABLE = {
    {P::SUMMARIES, _light()},
    {P::EVALUATE_SUMMARY_UPDATE, _light()},
    {P::PICK_FILES, _light()},
    {P::QUESTION_GOAL, {{L::DEFAULT, &_QUESTION_GOAL_DEFAULT}}},
    {P::RESTATE_GOAL, _light()},
    {P::EPIC_GOALS, {{L::DEFAULT, &_EPIC_GOALS_DEFAULT}, {L::MAX, &_EPIC_GOALS_MAX}}},
    {P::SUGGEST_SOLUTION,
     {{L::DEFAULT, &_SUGGEST_SOLUTION_DEFAULT},
      {L::FAST, &_SUGGEST_SOLUTION_FAST},
      {L::MORE, &_SUGGEST_SOLUTION_MORE},
      {L::MAX, &_SUGGEST_SOLUTION_MAX}}},
    {P::PLAN_SUBTASKS, {{L::DEFAULT, &_PLAN_SUBTASKS_DEFAULT}, {L::MAX, &_PLAN_SUBTASKS_MAX}}},
    {P::GENERATE_CODE, _coding()},
    {P::FAILING_TESTS, _light()},
    {P::DISCOVER_TESTS, {{L::DEFAULT, &_DISCOVER_TESTS_DEFAULT}}},
    {P::REPAIR_TESTS, _coding()},
    {P::COMPILE_PROJECT, _coding()},
    {P::LINT_SOURCES, _coding()},
    {P::ONE_LINE_GOAL, _light()},
    {P::CHAT,
     {{L::DEFAULT, &_CHAT_DEFAULT},
      {L::FAST, &_CHAT_FAST},
      {L::MORE, &_CHAT_MORE},
      {L::MAX, &_CHAT_MAX}}},
};

// Scans purposes in table order and stops at the first match. Inside that purpose, an exact level
// returns at once; otherwise the DEFAULT list remembered during the scan is returned. For example,
// PLAN_SUBTASKS at MORE finds only DEFAULT and MAX, so it returns _PLAN_SUBTASKS_DEFAULT, the copy
// of CODING_MORE. A purpose that is absent, or whose map lacks both the level and DEFAULT, throws
// std::invalid_argument.
const ModelList& model_list_for(LlmPurpose purpose, ThinkingLevel level) {
  for (const auto& [p, levels] : PURPOSE_THINKING_MODEL_TABLE) {
    if (p != purpose) continue;
    const ModelList* fallback = nullptr;
    for (const auto& [l, list] : levels) {
      if (l == level) return *list;
      if (l == ThinkingLevel::DEFAULT) fallback = list;
    }
    if (fallback) return *fallback;
    break;
  }
  throw std::invalid_argument("No model list for purpose " + std::string(to_string(purpose)));
}

// A direct model is looked up by its own family in `direct`, and a family with no entry there
// gives nullopt. An OpenRouter model is first resolved through replica_of and LlmModel::from_name
// to the model it mirrors, and that model's family picks the entry in `openrouter`. A missing
// replica name, or one that from_name cannot resolve, gives nullopt.
std::optional<LlmModel> boost_model_for(LlmModel model) {
  auto find = [](const std::vector<std::pair<LlmFamily, LlmModel>>& map,
                 LlmFamily family) -> std::optional<LlmModel> {
    for (const auto& [f, m] : map) {
      if (f == family) return m;
    }
    return std::nullopt;
  };
  if (model.family() != LlmFamily::OPENROUTER) {
    return find(THINKING_BOOST_MODEL_TABLE.direct, model.family());
  }
  if (!model.replica_of()) return std::nullopt;
  auto mirrored = LlmModel::from_name(*model.replica_of());
  if (!mirrored) return std::nullopt;
  return find(THINKING_BOOST_MODEL_TABLE.openrouter, mirrored->family());
}

}  // namespace zemble::ai
