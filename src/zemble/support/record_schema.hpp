#pragma once
// Declared record types: one declaration gives both the JSON Schema that describes the record to a
// model and the validator that checks (and leniently converts) what the model sent back.
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace zemble::support {

using Json = nlohmann::ordered_json;
class RecordType;

// The value type of a field: text, whole number, true or false, a list of an element type, or a
// nested record type (which must outlive every type that uses it).
class ValueType {
 public:
  enum class Kind { kText, kInteger, kBoolean, kList, kRecord };
  static ValueType text();
  static ValueType integer();
  static ValueType boolean();
  static ValueType list_of(ValueType element);
  static ValueType record(const RecordType& type);

  Kind kind() const { return kind_; }
  const ValueType& element() const { return *element_; }      // kList only
  const RecordType& record_type() const { return *record_; }  // kRecord only

 private:
  explicit ValueType(Kind k) : kind_(k) {}
  Kind kind_;
  std::shared_ptr<const ValueType> element_;
  const RecordType* record_ = nullptr;
};

// One declared field; every field is required and has no default.
struct Field {
  std::string name;
  ValueType type;
  std::string description;
};

// The outcome of a validation. `errors` holds one entry per failed check, each a record
// {"type", "loc", "msg", "input"}: the kind of error, the path of field names and list positions
// to the failing value, a message, and the value that failed.
struct Validation {
  Json value;  // the input with declared values converted (when ok())
  Json errors = Json::array();
  bool ok() const { return errors.empty(); }
};

// A named record type with ordered fields. Built once and never changed; any thread may read it.
class RecordType {
 public:
  RecordType(std::string name, std::vector<Field> fields);
  // A record type whose fields are those of `base`, in order, followed by `own_fields`.
  RecordType(std::string name, const RecordType& base, std::vector<Field> own_fields);
  RecordType(const RecordType&) = delete;
  RecordType& operator=(const RecordType&) = delete;

  const std::string& name() const { return name_; }
  const std::vector<Field>& fields() const { return fields_; }

  // {"type": "object", "properties": {...}, "required": [...]} with every field in order, each
  // property carrying its "description"; nested record types once each in "$defs", referred to
  // as {"$ref": "#/$defs/<name>"}. A new record on every call.
  Json json_schema() const;

  // Checks `value` against this type. Undeclared keys are ignored (and kept in the converted
  // value). Lenient conversions, applied in the converted value: an integer field takes a number
  // with a zero fraction (5.0) and decimal text ("5", " -3 "); a boolean field takes the texts
  // "true" and "false" (any case) and the integers 0 and 1. Nothing else converts. Never throws.
  Validation validate(const Json& value) const;

 private:
  std::string name_;
  std::vector<Field> fields_;
};

// A `$ref` that points outside the document or nowhere, or a reference cycle.
class SchemaRefError : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A copy of `schema` with every {"$ref": "#/..."} replaced by (a copy of) the part of `schema` it
// points to; keys beside "$ref" are kept after the target's keys. Throws SchemaRefError.
Json resolve_local_refs(const Json& schema);

}  // namespace zemble::support
