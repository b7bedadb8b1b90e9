// The record-schema layer: export with $defs/$ref, reference resolution, and lenient validation.
#include "zemble/support/record_schema.hpp"

#include <gtest/gtest.h>

#include "zemble/support/pytext.hpp"

namespace zemble::support {
namespace {

const RecordType& Item() {
  // Each function-local static is built once, so every record(Item()) refers to the same type
  // instance.
  static const RecordType t{
      "Item",
      {{"label", ValueType::text(), "A label"}, {"count", ValueType::integer(), "How many"}}};
  return t;
}
const RecordType& Basket() {
  // A Basket nests a list of Item records, which gives the path tests below a two-level structure.
  static const RecordType t{
      "Basket",
      {{"owner", ValueType::text(), "Who"},
       {"open", ValueType::boolean(), "Open or not"},
       {"items", ValueType::list_of(ValueType::record(Item())), "The items"}}};
  return t;
}

TEST(RecordSchema, ExportPutsNestedTypesInDefsOnce) {
  const RecordType pair{"Pair",
                        {{"left", ValueType::list_of(ValueType::record(Item())), "L"},
                         {"right", ValueType::list_of(ValueType::record(Item())), "R"}}};
  // Item is used twice but defined once under $defs, and each use becomes {"$ref":
  // "#/$defs/Item"}. Properties and required follow declaration order.
  EXPECT_EQ(
      py::dumps(pair.json_schema()),
      R"({"type": "object", "properties": {"left": {"type": "array", "items": {"$ref": "#/$defs/Item"}, )"
      R"("description": "L"}, "right": {"type": "array", "items": {"$ref": "#/$defs/Item"}, "description": "R"}}, )"
      R"("required": ["left", "right"], "$defs": {"Item": {"type": "object", "properties": {"label": )"
      R"({"type": "string", "description": "A label"}, "count": {"type": "integer", "description": "How many"}}, )"
      R"("required": ["label", "count"]}}})");
}

TEST(RecordSchema, ExtendedTypeListsBaseFieldsFirst) {
  // This constructor extends Item, so the base fields come before the new field in required.
  const RecordType more{"More", Item(), {{"extra", ValueType::boolean(), "E"}}};
  EXPECT_EQ(py::dumps(more.json_schema().at("required")), R"(["label", "count", "extra"])");
}

TEST(RecordSchema, ResolvesReferencesInsideTheDocument) {
  const Json doc = Json::parse(
      R"({"a": {"$ref": "#/$defs/X", "description": "d"}, "$defs": {"X": {"type": "object",
      "properties": {"y": {"$ref": "#/$defs/Y"}}}, "Y": {"type": "string"}}})");
  // The reference is replaced by its target, and the sibling description is kept after the
  // target's keys. References inside the target are resolved too.
  const Json out = resolve_local_refs(doc);
  EXPECT_EQ(py::dumps(out.at("a")),
            R"({"type": "object", "properties": {"y": {"type": "string"}}, "description": "d"})");
  EXPECT_TRUE(doc.at("a").contains("$ref"));  // the input is left as it was
}

TEST(RecordSchema, BadReferencesThrow) {
  const char* kCases[] = {
      R"({"a": {"$ref": "#/$defs/Missing"}, "$defs": {}})",
      R"({"a": {"$ref": "http://example.invalid/x"}})",
      R"({"a": {"$ref": "#/$defs/X"}, "$defs": {"X": {"items": {"$ref": "#/$defs/X"}}}})",
      R"({"a": {"$ref": "#bad pointer"}})",
  };
  for (const char* c : kCases) {
    SCOPED_TRACE(c);
    EXPECT_THROW(resolve_local_refs(Json::parse(c)), SchemaRefError);
  }
}

// What each field type takes, what it turns the value into, and the error kind when it refuses.
TEST(RecordSchema, LenientConversions) {
  struct Case {
    const char* name;
    ValueType type;
    const char* input;
    const char* converted;  // JSON text, or null when refused
    const char* error_type;
  };
  // An integer takes an integral float and trimmed, signed integer text, but not decimal text,
  // text that overflows, or booleans. A boolean takes 0 and 1 and the words true and false in any
  // case, but not 2 or "yes".
  const Case kCases[] = {
      {"text", ValueType::text(), R"("a")", R"("a")", nullptr},
      {"number is no text", ValueType::text(), "5", nullptr, "string_type"},
      {"null is no text", ValueType::text(), "null", nullptr, "string_type"},
      {"integer", ValueType::integer(), "5", "5", nullptr},
      {"negative integer", ValueType::integer(), "-7", "-7", nullptr},
      {"integral float", ValueType::integer(), "5.0", "5", nullptr},
      {"fractional float", ValueType::integer(), "5.5", nullptr, "int_from_float"},
      {"integer text", ValueType::integer(), R"("5")", "5", nullptr},
      {"padded signed text", ValueType::integer(), R"(" -3 ")", "-3", nullptr},
      {"plus sign", ValueType::integer(), R"("+4")", "4", nullptr},
      {"decimal text", ValueType::integer(), R"("5.0")", nullptr, "int_parsing"},
      {"word", ValueType::integer(), R"("five")", nullptr, "int_parsing"},
      {"empty text", ValueType::integer(), R"("")", nullptr, "int_parsing"},
      {"too large text", ValueType::integer(), R"("99999999999999999999")", nullptr, "int_parsing"},
      {"boolean is no integer", ValueType::integer(), "true", nullptr, "int_type"},
      {"null is no integer", ValueType::integer(), "null", nullptr, "int_type"},
      {"true", ValueType::boolean(), "true", "true", nullptr},
      {"text false", ValueType::boolean(), R"("False")", "false", nullptr},
      {"text true", ValueType::boolean(), R"("true")", "true", nullptr},
      {"one", ValueType::boolean(), "1", "true", nullptr},
      {"zero", ValueType::boolean(), "0", "false", nullptr},
      {"two", ValueType::boolean(), "2", nullptr, "bool_type"},
      {"yes", ValueType::boolean(), R"("yes")", nullptr, "bool_parsing"},
      {"list of texts", ValueType::list_of(ValueType::text()), R"(["a", "b"])", R"(["a", "b"])",
       nullptr},
      {"text is no list", ValueType::list_of(ValueType::text()), R"("a")", nullptr, "list_type"},
      {"list converts its items", ValueType::list_of(ValueType::integer()), R"(["1", 2])", "[1, 2]",
       nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each type is wrapped as the single field of a record, since validation works on records.
    const RecordType t{"T", {{"v", c.type, "d"}}};
    const Validation r = t.validate(Json{{"v", Json::parse(c.input)}});
    if (c.converted) {
      ASSERT_TRUE(r.ok()) << r.errors.dump();
      EXPECT_EQ(py::dumps(r.value.at("v")), c.converted);
    } else {
      // A refusal must give exactly one error, and that error must carry the original input
      // unchanged.
      ASSERT_EQ(r.errors.size(), 1u);
      EXPECT_EQ(r.errors.at(0).at("type"), c.error_type);
      EXPECT_EQ(r.errors.at(0).at("input"), Json::parse(c.input));
    }
  }
}

TEST(RecordSchema, ErrorsNameThePathToEachFailingValue) {
  const Json input =
      Json::parse(R"({"open": "maybe", "items": [{"label": "a", "count": 1}, {"count": "x"}]})");
  const Validation r = Basket().validate(input);
  // Validation goes on after a failure and reports in declaration order. The loc path includes the
  // list index, as in ["items", 1, "count"]. A missing field reports the enclosing object as its
  // input.
  EXPECT_EQ(
      py::dumps(r.errors),
      R"([{"type": "missing", "loc": ["owner"], "msg": "Field required", "input": {"open": "maybe", "items": )"
      R"([{"label": "a", "count": 1}, {"count": "x"}]}}, {"type": "bool_parsing", "loc": ["open"], "msg": )"
      R"("Input should be a valid boolean, unable to interpret input", "input": "maybe"}, {"type": "missing", )"
      R"("loc": ["items", 1, "label"], "msg": "Field required", "input": {"count": "x"}}, {"type": )"
      R"("int_parsing", "loc": ["items", 1, "count"], "msg": "Input should be a valid integer, unable to parse )"
      R"(string as an integer", "input": "x"}])");
}

TEST(RecordSchema, UndeclaredKeysAreIgnoredAndKept) {
  const Json input = Json::parse(
      R"({"note": "n", "owner": "o", "open": "TRUE", "items": [{"count": "2", "label": "l", "x": 1}]})");
  const Validation r = Basket().validate(input);
  ASSERT_TRUE(r.ok());
  // Undeclared keys such as note and x are kept, and key order is preserved. Converted values
  // replace the originals in place, so "TRUE" becomes true and "2" becomes 2.
  EXPECT_EQ(
      py::dumps(r.value),
      R"({"note": "n", "owner": "o", "open": true, "items": [{"count": 2, "label": "l", "x": 1}]})");
}

TEST(RecordSchema, ValueThatIsNoRecordFailsAsAWhole) {
  for (const char* input : {"[1, 2]", "3", "\"text\"", "null"}) {
    SCOPED_TRACE(input);
    // A top-level value that is not an object fails once, with an empty loc, and its fields are
    // not examined.
    const Validation r = Item().validate(Json::parse(input));
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors.at(0).at("type"), "record_type");
    EXPECT_EQ(r.errors.at(0).at("loc"), Json::array());
  }
}

}  // namespace
}  // namespace zemble::support
