#pragma once
// The reply formats: the record types in which the LLM stages receive structured answers. Their
// field descriptions reach the model word for word as the final-answer tool's parameters, and a
// final answer is validated against them. All 17 are declared together on first use and never
// change; any thread may read them.
#include <nlohmann/json.hpp>

#include "zemble/support/record_schema.hpp"

namespace zemble::reply_formats {

using support::RecordType;

const RecordType& FunctionModel();
const RecordType& FileSummaryModel();
const RecordType& ExtendedFileSummaryModel();  // FileSummaryModel's fields, then `filepath`
const RecordType& Summaries();
const RecordType& Selections();
const RecordType& Questions();
const RecordType& ClarifiedGoal();
const RecordType& Proposal();
const RecordType& Goal();
const RecordType& EpicGoals();
const RecordType& SubTask();
const RecordType& TaskSequence();
const RecordType& FileDelta();
const RecordType& GoalDeltas();
const RecordType& FailedTestFile();
const RecordType& FailedTestFilesList();
const RecordType& CommandDesc();

// The reply format called `response_format_name` (exact, case-sensitive). Throws
// std::invalid_argument with "Response format name must be a non-empty string." when the name is
// not a non-empty text, "Unknown response format: <name>" when this module has no such name, and
// a must-be-a-record-type message for this module's names that are not reply formats.
const RecordType& resolve_response_format(const nlohmann::ordered_json& response_format_name);

}  // namespace zemble::reply_formats
