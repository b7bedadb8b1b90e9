/*
 * Builds the final_answer tool from a reply format's schema. _remove_defs inlines local references
 * and strips "$defs" so the parameters stand alone, and _inject_add_props closes object schemas
 * for the strict forms.
 */
#include "zemble/ai/create_final_answer_schema.hpp"

namespace zemble::ai {
namespace {

using Json = nlohmann::ordered_json;

// A copy of `schema` with its references resolved and every "$defs" key dropped, at any depth.
Json _remove_defs(const Json& schema) {
  // References are resolved first, since their targets may live under "$defs", which the walk
  // below removes.
  const Json resolved = support::resolve_local_refs(schema);
  // The lambda takes itself as its first argument so it can recurse.
  auto clean = [](const auto& self, const Json& node) -> Json {
    if (node.is_object()) {
      Json out = Json::object();
      for (const auto& [k, v] : node.items())
        if (k != "$defs") out[k] = self(self, v);
      return out;
    }
    if (node.is_array()) {
      Json out = Json::array();
      for (const Json& e : node) out.push_back(self(self, e));
      return out;
    }
    return node;
  };
  return clean(clean, resolved);
}

// Closes every schema record that has "properties" (whatever its value) to other keys, in place.
void _inject_add_props(Json& data) {
  if (data.is_object()) {
    if (data.contains("properties")) data["additionalProperties"] = false;
    for (auto& [k, v] : data.items()) _inject_add_props(v);
  } else if (data.is_array()) {
    for (Json& e : data) _inject_add_props(e);
  }
}

}  // namespace

Json create_final_answer_schema(const support::RecordType& response_format,
                                std::optional<LlmFamily> llm_family) {
  Json tool = {
      {"name", "final_answer"},
      {"description",
       "Use this tool to construct the final answer to the user. Its output should be returned to "
       "the user as "
       "the final answer."},
      {"parameters", _remove_defs(response_format.json_schema())},
  };
  if (llm_family == LlmFamily::OPENAI) {
    tool["type"] = "function";
    tool["strict"] = true;
    _inject_add_props(tool);
    return tool;
  }
  if (llm_family == LlmFamily::GEMINI) return tool;
  tool["strict"] = true;
  _inject_add_props(tool);
  // Any other family, or none, is wrapped, with "strict" and the closed schemas inside the
  // function record.
  return {{"type", "function"}, {"function", std::move(tool)}};
}

}  // namespace zemble::ai
