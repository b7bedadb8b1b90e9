#pragma once
// The declaration of the final_answer tool for a request's reply format, in the shape each vendor
// family expects.
#include <nlohmann/json.hpp>
#include <optional>

#include "zemble/enums.hpp"
#include "zemble/support/record_schema.hpp"

namespace zemble::ai {

// The tool record {"name": "final_answer", "description", "parameters"}, whose parameters are the
// reply format's JSON Schema with every $ref replaced by its target and no "$defs". OPENAI adds
// "type" and "strict"; GEMINI returns it as it is; any other family or none gives the wrapped
// chat-completions form {"type": "function", "function": {..., "strict": true}}. In the two strict
// forms every schema record with "properties" gets "additionalProperties": false. A new record on
// every call; no side effects; any thread.
nlohmann::ordered_json create_final_answer_schema(
    const support::RecordType& response_format, std::optional<LlmFamily> llm_family = std::nullopt);

}  // namespace zemble::ai
