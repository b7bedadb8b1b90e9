/*
 * Builds a JSON Schema and a validator from the same RecordType declarations. Schema building
 * recurses through value_schema and object_schema. They share one defs object, so each nested
 * record type is written once and then referred to by $ref. Validation recurses through
 * check_record and check_value. They share a loc array: each step pushes a field name or list
 * index before it descends and pops it after, so every error carries its path. Errors collect in
 * one array instead of stopping at the first. resolve_local_refs inlines in-document $ref targets
 * and keeps the references being expanded, so it can detect cycles.
 */
#include "zemble/support/record_schema.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zemble::support {

ValueType ValueType::text() { return ValueType(Kind::kText); }
ValueType ValueType::integer() { return ValueType(Kind::kInteger); }
ValueType ValueType::boolean() { return ValueType(Kind::kBoolean); }
ValueType ValueType::list_of(ValueType element) {
  ValueType v(Kind::kList);
  // A shared pointer keeps ValueType copyable while a list owns its element type; copies share one
  // element.
  v.element_ = std::make_shared<const ValueType>(std::move(element));
  return v;
}
ValueType ValueType::record(const RecordType& type) {
  ValueType v(Kind::kRecord);
  // Only the address is kept, so `type` must outlive this ValueType and every record type that
  // holds it.
  v.record_ = &type;
  return v;
}

RecordType::RecordType(std::string name, std::vector<Field> fields)
    : name_(std::move(name)), fields_(std::move(fields)) {}

RecordType::RecordType(std::string name, const RecordType& base, std::vector<Field> own_fields)
    : name_(std::move(name)), fields_(base.fields_) {
  // Base fields come first, then own fields. A name repeated from base appears twice in fields();
  // the schema's properties keep the later one, while required lists the name twice.
  for (auto& f : own_fields) fields_.push_back(std::move(f));
}

namespace {

Json object_schema(const RecordType& type, Json& defs);

Json value_schema(const ValueType& v, Json& defs) {
  switch (v.kind()) {
    case ValueType::Kind::kText:
      return {{"type", "string"}};
    case ValueType::Kind::kInteger:
      return {{"type", "integer"}};
    case ValueType::Kind::kBoolean:
      return {{"type", "boolean"}};
    case ValueType::Kind::kList:
      return {{"type", "array"}, {"items", value_schema(v.element(), defs)}};
    case ValueType::Kind::kRecord: {
      const RecordType& nested = v.record_type();
      // The first use of a nested type writes its body under its name. Later uses, including uses
      // inside its own body, only emit the $ref. The name is the key.
      if (!defs.contains(nested.name())) {
        defs[nested.name()] = nullptr;  // holds the place (and stops a type that contains itself)
        Json body = object_schema(nested, defs);
        defs[nested.name()] = std::move(body);
      }
      return {{"$ref", "#/$defs/" + nested.name()}};
    }
  }
  // Reached only with a kind outside the enum; it gives a null schema.
  return {};
}

Json object_schema(const RecordType& type, Json& defs) {
  Json properties = Json::object();
  Json required = Json::array();
  for (const Field& f : type.fields()) {
    Json p = value_schema(f.type, defs);
    p["description"] = f.description;
    properties[f.name] = std::move(p);
    // Every field is listed as required, in declaration order, because fields have no defaults.
    required.push_back(f.name);
  }
  return {
      {"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

// --- validation ---

void add_error(Json& errors, const char* type, const Json& loc, const std::string& msg,
               const Json& input) {
  errors.push_back({{"type", type}, {"loc", loc}, {"msg", msg}, {"input", input}});
}

// Only the bytes 9 to 13 and space count; Unicode spaces are not trimmed.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Decimal text with an optional sign, as a 64-bit integer.
bool parse_integer(std::string_view s, std::int64_t& out) {
  s = trim(s);
  // from_chars refuses a leading '+', so it is dropped first. "+-5" is refused so the sign cannot
  // be given twice.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return false;
  }
  if (s.empty()) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be consumed. " +42 " gives 42; "12a" fails because end stops at 'a'; an
  // out-of-range value fails with an error code.
  return ec == std::errc() && end == s.data() + s.size();
}

Json check_record(const RecordType& type, const Json& value, Json& loc, Json& errors);

Json check_value(const ValueType& type, const Json& v, Json& loc, Json& errors) {
  switch (type.kind()) {
    case ValueType::Kind::kText:
      if (!v.is_string())
        add_error(errors, "string_type", loc, "Input should be a valid string", v);
      // Text is returned unchanged even on error. Every failing branch below also returns the
      // input as it came.
      return v;
    case ValueType::Kind::kInteger: {
      if (v.is_number_integer()) return v;
      if (v.is_number_float()) {
        const double d = v.get<double>();
        // A finite value with a fraction, such as 5.5, is refused, while 5.0 becomes 5. The 9.2e18
        // bound keeps the cast below 2^63. Larger values, infinities and NaN report int_type.
        if (std::isfinite(d) && std::trunc(d) != d) {
          add_error(errors, "int_from_float", loc,
                    "Input should be a valid integer, got a number with a fractional part", v);
        } else if (std::isfinite(d) && std::fabs(d) < 9.2e18) {
          return static_cast<std::int64_t>(d);
        } else {
          add_error(errors, "int_type", loc, "Input should be a valid integer", v);
        }
        return v;
      }
      if (v.is_string()) {
        std::int64_t n = 0;
        if (parse_integer(v.get_ref<const std::string&>(), n)) return n;
        add_error(errors, "int_parsing", loc,
                  "Input should be a valid integer, unable to parse string as an integer", v);
        return v;
      }
      add_error(errors, "int_type", loc, "Input should be a valid integer", v);
      return v;
    }
    case ValueType::Kind::kBoolean: {
      if (v.is_boolean()) return v;
      // Only the integers 0 and 1 convert. The integer 2 or the float 1.0 falls through to
      // bool_type.
      if (v.is_number_integer() && (v == 0 || v == 1)) return v == 1;
      if (v.is_string()) {
        // The text is trimmed and lower-cased, so " TRUE " gives true, while "yes" or "1" gives
        // bool_parsing.
        std::string s(trim(v.get_ref<const std::string&>()));
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (s == "true") return true;
        if (s == "false") return false;
        add_error(errors, "bool_parsing", loc,
                  "Input should be a valid boolean, unable to interpret input", v);
        return v;
      }
      add_error(errors, "bool_type", loc, "Input should be a valid boolean", v);
      return v;
    }
    case ValueType::Kind::kList: {
      if (!v.is_array()) {
        add_error(errors, "list_type", loc, "Input should be a valid list", v);
        return v;
      }
      Json out = Json::array();
      for (std::size_t i = 0; i < v.size(); ++i) {
        // Each index is pushed for the element's check and popped after. An error in element 2 of
        // field tags has loc ["tags", 2].
        loc.push_back(i);
        out.push_back(check_value(type.element(), v.at(i), loc, errors));
        loc.erase(loc.size() - 1);
      }
      return out;
    }
    case ValueType::Kind::kRecord:
      return check_record(type.record_type(), v, loc, errors);
  }
  return v;
}

Json check_record(const RecordType& type, const Json& value, Json& loc, Json& errors) {
  if (!value.is_object()) {
    add_error(errors, "record_type", loc,
              "Input should be an object with the fields of " + type.name(), value);
    return value;
  }
  // The result starts as a copy of the whole input, so undeclared keys survive. Only declared
  // fields are overwritten with their converted values.
  Json out = value;
  for (const Field& f : type.fields()) {
    loc.push_back(f.name);
    const auto it = value.find(f.name);
    if (it == value.end())
      add_error(errors, "missing", loc, "Field required", value);
    else
      out[f.name] = check_value(f.type, *it, loc, errors);
    loc.erase(loc.size() - 1);
  }
  return out;
}

// --- $ref resolution ---

Json resolve(const Json& node, const Json& root, std::vector<std::string>& open_refs) {
  if (node.is_array()) {
    Json out = Json::array();
    for (const Json& e : node) out.push_back(resolve(e, root, open_refs));
    return out;
  }
  if (!node.is_object()) return node;
  const auto ref = node.find("$ref");
  // An object without a string $ref is rebuilt key by key, so refs deeper inside are resolved too.
  if (ref == node.end() || !ref->is_string()) {
    Json out = Json::object();
    for (const auto& [k, v] : node.items()) out[k] = resolve(v, root, open_refs);
    return out;
  }
  const std::string& target = ref->get_ref<const std::string&>();
  // Only fragment references starting with '#' are followed.
  if (target.empty() || target.front() != '#')
    throw SchemaRefError("Unsupported $ref (only references inside the document): " + target);
  // open_refs holds only the refs on the current expansion path. A ref that reappears inside its
  // own expansion is a cycle. The same ref used twice side by side is expanded each time.
  if (std::find(open_refs.begin(), open_refs.end(), target) != open_refs.end())
    throw SchemaRefError("Cyclic $ref: " + target);
  const Json* pointed = nullptr;
  try {
    // The text after '#' is a JSON Pointer. A malformed pointer throws inside the library; that is
    // caught here, so it is reported as unresolvable.
    const Json::json_pointer ptr(target.substr(1));
    if (root.contains(ptr)) pointed = &root.at(ptr);
  } catch (const nlohmann::json::exception&) {
  }
  if (!pointed) throw SchemaRefError("Unresolvable $ref: " + target);
  open_refs.push_back(target);
  Json out = resolve(*pointed, root, open_refs);
  open_refs.pop_back();
  // Keys beside $ref are resolved and written onto the target's copy after the pop. When the
  // target is not an object, they are dropped.
  if (out.is_object()) {
    for (const auto& [k, v] : node.items())
      if (k != "$ref") out[k] = resolve(v, root, open_refs);
  }
  return out;
}

}  // namespace

Json RecordType::json_schema() const {
  Json defs = Json::object();
  Json schema = object_schema(*this, defs);
  // "$defs" is added only when some field uses a nested record type.
  if (!defs.empty()) schema["$defs"] = std::move(defs);
  return schema;
}

Validation RecordType::validate(const Json& value) const {
  Validation result;
  // The path starts empty, so a non-object top-level value reports loc [].
  Json loc = Json::array();
  result.value = check_record(*this, value, loc, result.errors);
  return result;
}

Json resolve_local_refs(const Json& schema) {
  std::vector<std::string> open_refs;
  // The schema is both the node and the root, so pointers resolve against the whole document.
  return resolve(schema, schema, open_refs);
}

}  // namespace zemble::support
