#pragma once
// The three relays' request and answer shapes as the stand-in's scripted model sees them: what a
// request offers and says, and an answer written in the vendor's own form (Gemini candidates and
// parts, OpenAI response output items, chat-completions choices).
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace standin {

using Json = nlohmann::ordered_json;

struct RequestView {
  std::string model;               // "" when the request names none
  std::vector<std::string> tools;  // offered function tools, by name
  Json reply_schema;               // parameters of the offered final_answer tool, or null
  int turn = 0;                    // model replies already in the conversation
  std::string last_user_text;      // text of the last user message ("" when none)
  std::vector<std::string> texts;  // every text of the request (for "contains")
  bool web_search = false;         // the vendor's own search tool is offered
};

// Reads a payload of relay `relay` ("gemini_relay", "openai_relay", "generic_relay"). Never throws
// on odd shapes: what is missing stays empty.
RequestView read_request(const std::string& relay, const Json& payload);

struct Answer {
  std::string text;                 // shown when tool_calls is empty
  Json tool_calls = Json::array();  // [{"name", "args"}]
  Json sources = Json::array();     // [{"title", "uri"}]: grounding chunks / a search call
  bool no_candidates = false;       // Gemini: an answer without candidates
  bool no_supports = false;         // Gemini: grounding chunks with an empty list of supports
  std::string message_status = "completed";  // OpenAI: the status of the message item
};

// The reply payload in the relay's vendor shape, with "zemble_billing" = `billing` unless it is
// null.
Json shape_answer(const std::string& relay, const std::string& model, const Answer& answer,
                  const Json& billing);

}  // namespace standin
