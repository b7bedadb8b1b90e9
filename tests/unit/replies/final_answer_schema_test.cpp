// The final_answer tool's declaration per vendor family.
#include <gtest/gtest.h>

#include "zemble/ai/create_final_answer_schema.hpp"
#include "zemble/reply_formats.hpp"
#include "zemble/support/pytext.hpp"

namespace zemble::ai {
namespace {

using Json = nlohmann::ordered_json;
namespace rf = reply_formats;

// py::dumps with indent 2 prints keys in insertion order, so the expected text also fixes key
// order. OpenAI gets name and parameters at the top level, with "type": "function" and "strict":
// true beside them and additionalProperties false.
TEST(FinalAnswerSchema, OpenAIShapeIsFlatAndClosed) {
  EXPECT_EQ(py::dumps(create_final_answer_schema(rf::Questions(), LlmFamily::OPENAI), 2),
            R"({
  "name": "final_answer",
  "description": "Use this tool to construct the final answer to the user. Its output should be returned to the user as the final answer.",
  "parameters": {
    "type": "object",
    "properties": {
      "questions": {
        "type": "array",
        "items": {
          "type": "string"
        },
        "description": "List of clarifying questions regarding the goal."
      }
    },
    "required": [
      "questions"
    ],
    "additionalProperties": false
  },
  "type": "function",
  "strict": true
})");
}

// Gemini gets neither strict, nor type, nor additionalProperties. The nested delta record is
// written out in place rather than referenced, so the schema has no $defs.
TEST(FinalAnswerSchema, GeminiShapeInlinesNestedTypesAndStaysOpen) {
  EXPECT_EQ(py::dumps(create_final_answer_schema(rf::GoalDeltas(), LlmFamily::GEMINI), 2),
            R"({
  "name": "final_answer",
  "description": "Use this tool to construct the final answer to the user. Its output should be returned to the user as the final answer.",
  "parameters": {
    "type": "object",
    "properties": {
      "deltas": {
        "type": "array",
        "items": {
          "type": "object",
          "properties": {
            "filepath": {
              "type": "string",
              "description": "Relative path to the new, modified or deleted file."
            },
            "deleted": {
              "type": "boolean",
              "description": "True if the file was deleted, false otherwise."
            },
            "explanation": {
              "type": "string",
              "description": "Explanation of the changes made."
            }
          },
          "required": [
            "filepath",
            "deleted",
            "explanation"
          ]
        },
        "description": "List of new, modified or deleted files with explanations."
      }
    },
    "required": [
      "deltas"
    ]
  }
})");
}

// With no family given, the declaration is wrapped as {"type": "function", "function": {...}}, and
// strict sits inside the function. Every object level, down to the function items inside each
// summary, gets additionalProperties false and lists all its fields as required.
TEST(FinalAnswerSchema, ChatCompletionsShapeWrapsAndClosesEveryLevel) {
  EXPECT_EQ(py::dumps(create_final_answer_schema(rf::Summaries()), 2),
            R"({
  "type": "function",
  "function": {
    "name": "final_answer",
    "description": "Use this tool to construct the final answer to the user. Its output should be returned to the user as the final answer.",
    "parameters": {
      "type": "object",
      "properties": {
        "summaries": {
          "type": "array",
          "items": {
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
                  ],
                  "additionalProperties": false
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
            ],
            "additionalProperties": false
          },
          "description": "List of extended summaries."
        }
      },
      "required": [
        "summaries"
      ],
      "additionalProperties": false
    },
    "strict": true
  }
})");
}

TEST(FinalAnswerSchema, OtherFamiliesTakeTheChatCompletionsShape) {
  // The default-family output is the reference that each listed family must match exactly.
  const Json none = create_final_answer_schema(rf::EpicGoals());
  for (LlmFamily f : {LlmFamily::ANTHROPIC, LlmFamily::XAI, LlmFamily::OPENROUTER}) {
    SCOPED_TRACE(std::string(name_of(f)));
    EXPECT_EQ(create_final_answer_schema(rf::EpicGoals(), f), none);
  }
}

TEST(FinalAnswerSchema, NoReferenceOrDefinitionSurvivesAnywhere) {
  for (const auto* t :
       {&rf::Summaries(), &rf::TaskSequence(), &rf::FailedTestFilesList(), &rf::EpicGoals()}) {
    SCOPED_TRACE(t->name());
    // The dump is searched as plain text, so a $ref or $defs left at any nesting depth would be
    // found.
    const std::string text = create_final_answer_schema(*t, LlmFamily::GEMINI).dump();
    EXPECT_EQ(text.find("$ref"), std::string::npos);
    EXPECT_EQ(text.find("$defs"), std::string::npos);
  }
}

TEST(FinalAnswerSchema, EveryCallBuildsANewRecord) {
  Json first = create_final_answer_schema(rf::TaskSequence(), LlmFamily::OPENAI);
  const Json second = create_final_answer_schema(rf::TaskSequence(), LlmFamily::OPENAI);
  // Equal before the change, so any difference afterwards comes from the mutation alone.
  ASSERT_EQ(first, second);
  // Changing the first result affects neither the second nor a later call, which shows that no
  // call returns a shared, cached object.
  first["parameters"]["properties"]["tasks"]["items"]["required"].clear();
  EXPECT_NE(first, second);
  EXPECT_EQ(create_final_answer_schema(rf::TaskSequence(), LlmFamily::OPENAI), second);
}

}  // namespace
}  // namespace zemble::ai
