/*
 * Turns a relay payload into a RequestView, and an Answer back into the vendor's reply, for the
 * three relay functions. read_request gathers every string of the payload, then picks the call
 * object (the payload itself for Gemini, its call_params otherwise) and passes it to the reader
 * for that vendor. The reader fills in the model, tools, reply schema, turn count, last user text
 * and search flag. shape_answer picks the Gemini, OpenAI responses or chat-completions writer; any
 * relay name other than the first two gets the chat shape. Lookups go through member, so missing
 * or oddly typed parts leave fields empty and throw nothing.
 */
#include "vendor_shapes.hpp"

#include <atomic>

namespace standin {
namespace {

// One counter serves all prefixes, so ids are unique across answers in the process, e.g. gem-1
// then msg_2.
std::atomic<long long> g_next_id{1};

std::string next_id(const char* prefix) { return prefix + std::to_string(g_next_id++); }

// Missing keys and non-objects yield a shared static null. Iterating that null visits nothing,
// which lets the readers loop over absent lists.
const Json& member(const Json& v, const char* key) {
  static const Json null_value;
  if (!v.is_object()) return null_value;
  auto it = v.find(key);
  return it == v.end() ? null_value : *it;
}

std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : ""; }

// Only string values are gathered, recursively through arrays and objects; object keys are not.
void collect_texts(const Json& v, std::vector<std::string>& out) {
  if (v.is_string()) {
    out.push_back(v.get<std::string>());
  } else if (v.is_structured()) {
    for (const auto& e : v) collect_texts(e, out);
  }
}

// The texts of a message's content: a text, or a list of parts with "text".
std::string content_text(const Json& content) {
  // Parts are joined with no separator, and parts without a string text add nothing: [{"text":
  // "a"}, {"image": 1}, {"text": "b"}] gives "ab".
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (content.is_array())
    for (const auto& part : content) out += text_of(member(part, "text"));
  return out;
}

// An unnamed tool is ignored. A final_answer without parameters still sets an empty-object schema,
// so a reply_format of true matches it; a second final_answer overwrites the first schema.
void offer_tool(RequestView& view, const std::string& name, const Json& parameters) {
  if (name.empty()) return;
  view.tools.push_back(name);
  if (name == "final_answer")
    view.reply_schema = parameters.is_null() ? Json::object() : parameters;
}

void read_gemini(const Json& payload, RequestView& view) {
  const Json& contents = member(payload, "contents");
  if (contents.is_string()) view.last_user_text = contents.get<std::string>();
  // Each model entry counts as a turn, and the last user entry with non-empty text becomes the
  // last user text; an empty user entry keeps the earlier one.
  if (contents.is_array()) {
    for (const auto& c : contents) {
      const std::string role = text_of(member(c, "role"));
      if (role == "model") ++view.turn;
      if (role == "user") {
        const std::string text = content_text(member(c, "parts"));
        if (!text.empty()) view.last_user_text = text;
      }
    }
  }
  // Gemini tools sit under config. Any tool object holding google_search turns on web search, and
  // function declarations are offered by name.
  for (const auto& tool : member(member(payload, "config"), "tools")) {
    if (tool.is_object() && tool.contains("google_search")) view.web_search = true;
    for (const auto& decl : member(tool, "function_declarations"))
      offer_tool(view, text_of(member(decl, "name")), member(decl, "parameters"));
  }
}

void read_openai(const Json& call, RequestView& view) {
  const Json& input = member(call, "input");
  if (input.is_string()) view.last_user_text = input.get<std::string>();
  if (input.is_array()) {
    for (const auto& item : input) {
      const std::string role = text_of(member(item, "role"));
      const std::string type = text_of(member(item, "type"));
      // Assistant messages and function_call items both count as turns, and the last user item
      // sets the text even when it is empty.
      if (role == "assistant" || type == "function_call") ++view.turn;
      if (role == "user") view.last_user_text = content_text(member(item, "content"));
    }
  }
  for (const auto& tool : member(call, "tools")) {
    if (text_of(member(tool, "type")).starts_with("web_search")) view.web_search = true;
    offer_tool(view, text_of(member(tool, "name")), member(tool, "parameters"));
  }
}

void read_chat(const Json& call, RequestView& view) {
  for (const auto& message : member(call, "messages")) {
    const std::string role = text_of(member(message, "role"));
    if (role == "assistant") ++view.turn;
    if (role == "user") view.last_user_text = content_text(member(message, "content"));
  }
  for (const auto& tool : member(call, "tools")) {
    // Chat tools nest the name and parameters under function.
    const Json& fn = member(tool, "function");
    offer_tool(view, text_of(member(fn, "name")), member(fn, "parameters"));
  }
}

Json gemini_answer(const std::string& model, const Answer& answer) {
  Json parts = Json::array();
  // A text part appears only when there are no tool calls; each tool call becomes its own
  // function_call part.
  if (answer.tool_calls.empty()) parts.push_back({{"text", answer.text}});
  for (const auto& call : answer.tool_calls)
    parts.push_back(
        {{"function_call",
          {{"name", call.value("name", "")}, {"args", call.value("args", Json::object())}}},
         {"thought_signature", "c3RhbmQtaW4="}});
  Json candidate = {
      {"content", {{"role", "model"}, {"parts", parts}}}, {"finish_reason", "STOP"}, {"index", 0}};
  if (!answer.sources.empty()) {
    Json chunks = Json::array();
    for (const auto& source : answer.sources) chunks.push_back({{"web", source}});
    // Each source is wrapped as a web chunk. Unless no_supports is set, one support spans the
    // whole answer text and points at chunk 0.
    candidate["grounding_metadata"] = {
        {"grounding_chunks", chunks},
        {"grounding_supports",
         answer.no_supports
             ? Json::array()
             : Json::array({{{"segment", {{"start_index", 0}, {"text", answer.text}}},
                             {"grounding_chunk_indices", Json::array({0})}}})}};
  }
  // no_candidates empties the list, but the rest of the envelope stays.
  return {{"candidates", answer.no_candidates ? Json::array() : Json::array({candidate})},
          {"model_version", model},
          {"response_id", next_id("gem-")},
          {"sdk_http_response", {{"headers", {{"content-type", "application/json"}}}}}};
}

Json openai_answer(const std::string& model, const Answer& answer) {
  Json output = Json::array();
  // Output order: the search call first when sources exist, then either the message or the
  // function_call items. Tool arguments are sent as a JSON string.
  if (!answer.sources.empty())
    output.push_back({{"id", next_id("ws_")},
                      {"type", "web_search_call"},
                      {"status", "completed"},
                      {"action", {{"type", "search"}, {"sources", answer.sources}}}});
  if (answer.tool_calls.empty())
    output.push_back({{"id", next_id("msg_")},
                      {"type", "message"},
                      {"status", answer.message_status},
                      {"role", "assistant"},
                      {"content", Json::array({{{"type", "output_text"},
                                                {"text", answer.text},
                                                {"annotations", Json::array()}}})}});
  for (const auto& call : answer.tool_calls)
    output.push_back({{"id", next_id("fc_")},
                      {"type", "function_call"},
                      {"status", "completed"},
                      {"call_id", next_id("call_")},
                      {"name", call.value("name", "")},
                      {"arguments", call.value("args", Json::object()).dump()}});
  return {{"id", next_id("resp_")},
          {"object", "response"},
          {"status", "completed"},
          {"model", model},
          {"output", output}};
}

Json chat_answer(const std::string& model, const Answer& answer) {
  Json message = {{"role", "assistant"}};
  // With tool calls the content is null and finish_reason becomes tool_calls; otherwise the text
  // is the content and finish_reason is stop.
  if (answer.tool_calls.empty()) {
    message["content"] = answer.text;
  } else {
    message["content"] = nullptr;
    Json calls = Json::array();
    for (const auto& call : answer.tool_calls)
      calls.push_back({{"id", next_id("call_")},
                       {"type", "function"},
                       {"function",
                        {{"name", call.value("name", "")},
                         {"arguments", call.value("args", Json::object()).dump()}}}});
    message["tool_calls"] = calls;
  }
  const char* finish = answer.tool_calls.empty() ? "stop" : "tool_calls";
  return {
      {"id", next_id("chatcmpl-")},
      {"object", "chat.completion"},
      {"model", model},
      {"choices", Json::array({{{"index", 0}, {"message", message}, {"finish_reason", finish}}})}};
}

}  // namespace

RequestView read_request(const std::string& relay, const Json& payload) {
  RequestView view;
  collect_texts(payload, view.texts);
  // An unknown relay name still gets texts and a model from call_params, but no other fields.
  const Json& call = relay == "gemini_relay" ? payload : member(payload, "call_params");
  view.model = text_of(member(call, "model"));
  if (relay == "gemini_relay") read_gemini(payload, view);
  if (relay == "openai_relay") read_openai(call, view);
  if (relay == "generic_relay") read_chat(call, view);
  return view;
}

Json shape_answer(const std::string& relay, const std::string& model, const Answer& answer,
                  const Json& billing) {
  Json out = relay == "gemini_relay"   ? gemini_answer(model, answer)
             : relay == "openai_relay" ? openai_answer(model, answer)
                                       : chat_answer(model, answer);
  if (!billing.is_null()) out["zemble_billing"] = billing;
  return out;
}

}  // namespace standin
