/*
 * Spells out, for each enumeration, its member names and, where given in this file, its value
 * texts, plus the ordered member lists that enum_from_name scans. name_of gives the exact
 * upper-case member spelling, to_string gives the lower-case value text, and enum_members gives
 * the members in declaration order. Name lookup is exact and case-sensitive, so callers such as
 * the directive parser upper-case user text before asking. A member added to an enumeration needs
 * a case in each of its switches and an entry in its member list.
 */
#include "zemble/enums.hpp"

// Member names and value texts. The value texts of the catalogue enumerations live with the
// catalogue (llm_roster.cpp).

namespace zemble {

// Each switch has no default, so a compiler warning for unhandled enumerators can flag a new
// member. The trailing return then only serves values with no enumerator, such as
// static_cast<InputMode>(9).
std::string_view name_of(InputMode v) {
  switch (v) {
    case InputMode::COMMAND:
      return "COMMAND";
    case InputMode::CHAT:
      return "CHAT";
    case InputMode::PICKER:
      return "PICKER";
    case InputMode::WAITING_FOR_GOAL:
      return "WAITING_FOR_GOAL";
    case InputMode::WAITING_FOR_TEXT:
      return "WAITING_FOR_TEXT";
  }
  // No member is named "", so enum_from_name<InputMode>("") finds nothing and gives nullopt.
  return "";
}

// The function-local static is built once, on the first call, with thread-safe initialisation, and
// the returned reference stays valid for the rest of the program. enum_from_name walks this list,
// so a member left out of it could never be found by name.
template <>
const std::vector<InputMode>& enum_members<InputMode>() {
  static const std::vector<InputMode> members = {InputMode::COMMAND, InputMode::CHAT,
                                                 InputMode::PICKER, InputMode::WAITING_FOR_GOAL,
                                                 InputMode::WAITING_FOR_TEXT};
  return members;
}

// Value texts are the names in lower case: WAITING_FOR_GOAL gives "waiting_for_goal".
std::string_view to_string(InputMode v) {
  switch (v) {
    case InputMode::COMMAND:
      return "command";
    case InputMode::CHAT:
      return "chat";
    case InputMode::PICKER:
      return "picker";
    case InputMode::WAITING_FOR_GOAL:
      return "waiting_for_goal";
    case InputMode::WAITING_FOR_TEXT:
      return "waiting_for_text";
  }
  return "";
}

// The directive parser upper-cases values first, so "#thinking(max)" becomes "MAX", matches here
// and gives ThinkingLevel::MAX.
std::string_view name_of(ThinkingLevel v) {
  switch (v) {
    case ThinkingLevel::DEFAULT:
      return "DEFAULT";
    case ThinkingLevel::FAST:
      return "FAST";
    case ThinkingLevel::MORE:
      return "MORE";
    case ThinkingLevel::MAX:
      return "MAX";
  }
  return "";
}

// DEFAULT comes first. parse_user_input falls back to it when no #thinking value is valid.
template <>
const std::vector<ThinkingLevel>& enum_members<ThinkingLevel>() {
  static const std::vector<ThinkingLevel> members = {ThinkingLevel::DEFAULT, ThinkingLevel::FAST,
                                                     ThinkingLevel::MORE, ThinkingLevel::MAX};
  return members;
}

std::string_view to_string(ThinkingLevel v) {
  switch (v) {
    case ThinkingLevel::DEFAULT:
      return "default";
    case ThinkingLevel::FAST:
      return "fast";
    case ThinkingLevel::MORE:
      return "more";
    case ThinkingLevel::MAX:
      return "max";
  }
  return "";
}

// These names decide which #llm-family values are accepted. "openai" upper-cases to "OPENAI" and
// matches; "open-ai" becomes "OPEN-AI", matches nothing and prints a warning.
std::string_view name_of(LlmFamily v) {
  switch (v) {
    case LlmFamily::OPENAI:
      return "OPENAI";
    case LlmFamily::GEMINI:
      return "GEMINI";
    case LlmFamily::ANTHROPIC:
      return "ANTHROPIC";
    case LlmFamily::XAI:
      return "XAI";
    case LlmFamily::OPENROUTER:
      return "OPENROUTER";
  }
  return "";
}

template <>
const std::vector<LlmFamily>& enum_members<LlmFamily>() {
  static const std::vector<LlmFamily> members = {LlmFamily::OPENAI, LlmFamily::GEMINI,
                                                 LlmFamily::ANTHROPIC, LlmFamily::XAI,
                                                 LlmFamily::OPENROUTER};
  return members;
}

// One name per stage, sixteen in all. Each must equal its enumerator's spelling for enum_from_name
// to return it.
std::string_view name_of(LlmPurpose v) {
  switch (v) {
    case LlmPurpose::SUMMARIES:
      return "SUMMARIES";
    case LlmPurpose::EVALUATE_SUMMARY_UPDATE:
      return "EVALUATE_SUMMARY_UPDATE";
    case LlmPurpose::QUESTION_GOAL:
      return "QUESTION_GOAL";
    case LlmPurpose::RESTATE_GOAL:
      return "RESTATE_GOAL";
    case LlmPurpose::ONE_LINE_GOAL:
      return "ONE_LINE_GOAL";
    case LlmPurpose::EPIC_GOALS:
      return "EPIC_GOALS";
    case LlmPurpose::SUGGEST_SOLUTION:
      return "SUGGEST_SOLUTION";
    case LlmPurpose::PICK_FILES:
      return "PICK_FILES";
    case LlmPurpose::PLAN_SUBTASKS:
      return "PLAN_SUBTASKS";
    case LlmPurpose::GENERATE_CODE:
      return "GENERATE_CODE";
    case LlmPurpose::REPAIR_TESTS:
      return "REPAIR_TESTS";
    case LlmPurpose::FAILING_TESTS:
      return "FAILING_TESTS";
    case LlmPurpose::DISCOVER_TESTS:
      return "DISCOVER_TESTS";
    case LlmPurpose::LINT_SOURCES:
      return "LINT_SOURCES";
    case LlmPurpose::COMPILE_PROJECT:
      return "COMPILE_PROJECT";
    case LlmPurpose::CHAT:
      return "CHAT";
  }
  return "";
}

template <>
const std::vector<LlmPurpose>& enum_members<LlmPurpose>() {
  // The two-per-row layout is formatting only; the order is the declaration order, with SUMMARIES
  // first and CHAT last.
  static const std::vector<LlmPurpose> members = {
      LlmPurpose::SUMMARIES,        LlmPurpose::EVALUATE_SUMMARY_UPDATE,
      LlmPurpose::QUESTION_GOAL,    LlmPurpose::RESTATE_GOAL,
      LlmPurpose::ONE_LINE_GOAL,    LlmPurpose::EPIC_GOALS,
      LlmPurpose::SUGGEST_SOLUTION, LlmPurpose::PICK_FILES,
      LlmPurpose::PLAN_SUBTASKS,    LlmPurpose::GENERATE_CODE,
      LlmPurpose::REPAIR_TESTS,     LlmPurpose::FAILING_TESTS,
      LlmPurpose::DISCOVER_TESTS,   LlmPurpose::LINT_SOURCES,
      LlmPurpose::COMPILE_PROJECT,  LlmPurpose::CHAT};
  return members;
}

std::string_view name_of(FirebaseFunction v) {
  switch (v) {
    case FirebaseFunction::GEMINI_RELAY:
      return "GEMINI_RELAY";
    case FirebaseFunction::OPENAI_RELAY:
      return "OPENAI_RELAY";
    case FirebaseFunction::GENERIC_RELAY:
      return "GENERIC_RELAY";
    case FirebaseFunction::GET_PAYMENT_DETAILS:
      return "GET_PAYMENT_DETAILS";
    case FirebaseFunction::TAKE_PAYMENT:
      return "TAKE_PAYMENT";
  }
  return "";
}

template <>
const std::vector<FirebaseFunction>& enum_members<FirebaseFunction>() {
  static const std::vector<FirebaseFunction> members = {
      FirebaseFunction::GEMINI_RELAY, FirebaseFunction::OPENAI_RELAY,
      FirebaseFunction::GENERIC_RELAY, FirebaseFunction::GET_PAYMENT_DETAILS,
      FirebaseFunction::TAKE_PAYMENT};
  return members;
}

// The value text is the lower-case name: TAKE_PAYMENT gives "take_payment".
std::string_view to_string(FirebaseFunction v) {
  switch (v) {
    case FirebaseFunction::GEMINI_RELAY:
      return "gemini_relay";
    case FirebaseFunction::OPENAI_RELAY:
      return "openai_relay";
    case FirebaseFunction::GENERIC_RELAY:
      return "generic_relay";
    case FirebaseFunction::GET_PAYMENT_DETAILS:
      return "get_payment_details";
    case FirebaseFunction::TAKE_PAYMENT:
      return "take_payment";
  }
  return "";
}

// XHIGH and MAX are separate members with separate names.
std::string_view name_of(OpenAIReasoningEffort v) {
  switch (v) {
    case OpenAIReasoningEffort::MINIMAL:
      return "MINIMAL";
    case OpenAIReasoningEffort::LOW:
      return "LOW";
    case OpenAIReasoningEffort::MEDIUM:
      return "MEDIUM";
    case OpenAIReasoningEffort::HIGH:
      return "HIGH";
    case OpenAIReasoningEffort::XHIGH:
      return "XHIGH";
    case OpenAIReasoningEffort::MAX:
      return "MAX";
  }
  return "";
}

template <>
const std::vector<OpenAIReasoningEffort>& enum_members<OpenAIReasoningEffort>() {
  static const std::vector<OpenAIReasoningEffort> members = {
      OpenAIReasoningEffort::MINIMAL, OpenAIReasoningEffort::LOW,   OpenAIReasoningEffort::MEDIUM,
      OpenAIReasoningEffort::HIGH,    OpenAIReasoningEffort::XHIGH, OpenAIReasoningEffort::MAX};
  return members;
}

// DEFAULT is also a ThinkingLevel name. The overload is chosen by argument type, so the shared
// text never mixes the two, and enum_from_name is always told the type explicitly.
std::string_view name_of(OpenAIServiceTier v) {
  switch (v) {
    case OpenAIServiceTier::DEFAULT:
      return "DEFAULT";
    case OpenAIServiceTier::FLEX:
      return "FLEX";
    case OpenAIServiceTier::FAST:
      return "FAST";
  }
  return "";
}

template <>
const std::vector<OpenAIServiceTier>& enum_members<OpenAIServiceTier>() {
  static const std::vector<OpenAIServiceTier> members = {
      OpenAIServiceTier::DEFAULT, OpenAIServiceTier::FLEX, OpenAIServiceTier::FAST};
  return members;
}

std::string_view name_of(GeminiThinkingLevel v) {
  switch (v) {
    case GeminiThinkingLevel::MINIMAL:
      return "MINIMAL";
    case GeminiThinkingLevel::LOW:
      return "LOW";
    case GeminiThinkingLevel::MEDIUM:
      return "MEDIUM";
    case GeminiThinkingLevel::HIGH:
      return "HIGH";
  }
  return "";
}

template <>
const std::vector<GeminiThinkingLevel>& enum_members<GeminiThinkingLevel>() {
  static const std::vector<GeminiThinkingLevel> members = {
      GeminiThinkingLevel::MINIMAL, GeminiThinkingLevel::LOW, GeminiThinkingLevel::MEDIUM,
      GeminiThinkingLevel::HIGH};
  return members;
}

std::string_view name_of(GeminiServiceTier v) {
  switch (v) {
    case GeminiServiceTier::STANDARD:
      return "STANDARD";
    case GeminiServiceTier::PRIORITY:
      return "PRIORITY";
  }
  return "";
}

template <>
const std::vector<GeminiServiceTier>& enum_members<GeminiServiceTier>() {
  static const std::vector<GeminiServiceTier> members = {GeminiServiceTier::STANDARD,
                                                         GeminiServiceTier::PRIORITY};
  return members;
}

// DYNAMIC comes first in both this switch and the member list, matching the declaration.
std::string_view name_of(GeminiThinkingBudget v) {
  switch (v) {
    case GeminiThinkingBudget::DYNAMIC:
      return "DYNAMIC";
    case GeminiThinkingBudget::OFF:
      return "OFF";
    case GeminiThinkingBudget::LOW:
      return "LOW";
    case GeminiThinkingBudget::MEDIUM:
      return "MEDIUM";
    case GeminiThinkingBudget::HIGH:
      return "HIGH";
  }
  return "";
}

template <>
const std::vector<GeminiThinkingBudget>& enum_members<GeminiThinkingBudget>() {
  static const std::vector<GeminiThinkingBudget> members = {
      GeminiThinkingBudget::DYNAMIC, GeminiThinkingBudget::OFF, GeminiThinkingBudget::LOW,
      GeminiThinkingBudget::MEDIUM, GeminiThinkingBudget::HIGH};
  return members;
}

// There are two outcomes; the member list and to_string below cover both.
std::string_view name_of(EpicIterationStatus v) {
  switch (v) {
    case EpicIterationStatus::SUCCESS:
      return "SUCCESS";
    case EpicIterationStatus::FAILED:
      return "FAILED";
  }
  return "";
}

template <>
const std::vector<EpicIterationStatus>& enum_members<EpicIterationStatus>() {
  static const std::vector<EpicIterationStatus> members = {EpicIterationStatus::SUCCESS,
                                                           EpicIterationStatus::FAILED};
  return members;
}

// SUCCESS gives "success" and FAILED gives "failed".
std::string_view to_string(EpicIterationStatus v) {
  switch (v) {
    case EpicIterationStatus::SUCCESS:
      return "success";
    case EpicIterationStatus::FAILED:
      return "failed";
  }
  return "";
}

}  // namespace zemble
