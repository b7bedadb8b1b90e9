// The reply formats: lookup by name and the exported schemas the model is shown.
#include "zemble/reply_formats.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "zemble/support/pytext.hpp"

namespace zemble::reply_formats {
namespace {

using Json = nlohmann::ordered_json;

// The test compares addresses, so resolve_response_format must return a reference to the same
// instance each accessor returns. A returned copy would fail even if it held the same schema.
TEST(ReplyFormats, LookupByName) {
  EXPECT_EQ(&resolve_response_format("Questions"), &Questions());
  EXPECT_EQ(&resolve_response_format("SubTask"), &SubTask());  // only ever a list element
  EXPECT_EQ(&resolve_response_format("CommandDesc"), &CommandDesc());
}

// Every name in the table must throw std::invalid_argument with exactly the listed text. Anything
// that is not a non-empty string (empty, a number, null) shares one message. Lookup is
// case-sensitive and does not trim, so " " is echoed after the colon, giving two spaces. Names
// that resolve to something other than a record-schema class, such as a function or the base type,
// get a third message.
TEST(ReplyFormats, LookupFailures) {
  struct Case {
    Json name;
    const char* message;
  };
  const Case kCases[] = {
      {"", "Response format name must be a non-empty string."},
      {42, "Response format name must be a non-empty string."},
      {nullptr, "Response format name must be a non-empty string."},
      {"questions", "Unknown response format: questions"},
      {" ", "Unknown response format:  "},
      {"resolve_response_format",
       "Response format must be a record-schema class: resolve_response_format"},
      {"RecordType", "Response format must be a record-schema class: RecordType"},
  };
  for (const Case& c : kCases) {
    // The JSON dump labels each case, so a failure shows 42 or null rather than an empty string.
    SCOPED_TRACE(c.name.dump());
    try {
      resolve_response_format(c.name);
      // Reached only if the call returned, which counts as a failure.
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// The whole export is compared as text indented by two. Both element types sit side by side under
// the top-level $defs and are reached through $ref. FunctionModel is used inside
// ExtendedFileSummaryModel but is not defined there. Key order matters here because Json is
// ordered_json.
TEST(ReplyFormats, SummariesExportNestsBothElementTypes) {
  EXPECT_EQ(py::dumps(Summaries().json_schema(), 2),
            R"({
  "type": "object",
  "properties": {
    "summaries": {
      "type": "array",
      "items": {
        "$ref": "#/$defs/ExtendedFileSummaryModel"
      },
      "description": "List of extended summaries."
    }
  },
  "required": [
    "summaries"
  ],
  "$defs": {
    "ExtendedFileSummaryModel": {
      "type": "object",
      "properties": {
        "summary": {
          "type": "string",
          "description": "A full summary of the file"
        },
        "short_summary": {
          "type": "string",
          "description": "A brief summary of the file"
        },
        "dependencies": {
          "type": "array",
          "items": {
            "type": "string"
          },
          "description": "List of dependencies extracted from the file"
        },
        "functions": {
          "type": "array",
          "items": {
            "$ref": "#/$defs/FunctionModel"
          },
          "description": "List of functions defined in the file"
        },
        "filepath": {
          "type": "string",
          "description": "The relative file path"
        }
      },
      "required": [
        "summary",
        "short_summary",
        "dependencies",
        "functions",
        "filepath"
      ]
    },
    "FunctionModel": {
      "type": "object",
      "properties": {
        "name": {
          "type": "string",
          "description": "The name of the function"
        },
        "summary": {
          "type": "string",
          "description": "A brief description of what the function does"
        }
      },
      "required": [
        "name",
        "summary"
      ]
    }
  }
})");
}

// Integer and boolean fields must export their own JSON types rather than string. The required
// list keeps declaration order, compared as a one-line dump with ", " separators.
TEST(ReplyFormats, WholeNumbersAndFlagsExportTheirTypes) {
  const Json proposal = Proposal().json_schema();
  EXPECT_EQ(proposal.at("properties").at("dev_time").at("type"), "integer");
  EXPECT_EQ(Goal().json_schema().at("properties").at("dev_time").at("type"), "integer");
  EXPECT_EQ(SubTask().json_schema().at("properties").at("dev_time").at("type"), "integer");
  EXPECT_EQ(FileDelta().json_schema().at("properties").at("deleted").at("type"), "boolean");
  EXPECT_EQ(py::dumps(proposal.at("required")),
            R"(["text", "dev_time", "modify_files", "context_files", "remove_files"])");
}

// validate both converts and reports. The string "3" comes back as the integer 3 in r.value.
TEST(ReplyFormats, TaskSequenceValidatesItsSubtasks) {
  const Json answer =
      Json::parse(R"({"tasks": [{"task_id": "ST-1", "short_desc": "s", "instructions": "i",
      "dev_time": "3", "modify_files": ["a.py"], "context_files": [], "remove_files": []}]})");
  const auto r = TaskSequence().validate(answer);
  ASSERT_TRUE(r.ok()) << r.errors.dump();
  EXPECT_EQ(r.value.at("tasks").at(0).at("dev_time"), 3);
  const auto bad = TaskSequence().validate(Json::parse(R"({"tasks": [{"task_id": "ST-1"}]})"));
  // The six are short_desc, instructions, dev_time, modify_files, context_files and remove_files,
  // one error each.
  EXPECT_EQ(bad.errors.size(), 6u);  // every other subtask field is missing
}

}  // namespace
}  // namespace zemble::reply_formats
