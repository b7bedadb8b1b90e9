#pragma once
// The search_web tool: a vendor model answers the query with its own web search, through the
// maker's relays (Gemini first, an OpenAI model when that attempt fails). Loop thread only; keeps
// no state between calls.
#include <nlohmann/json.hpp>
#include <string>

#include "zemble/support/task.hpp"

namespace zemble::ai::tools {

using Json = nlohmann::ordered_json;

// "Query: <query>\n\n<answer>" (with a "Sources:" list of the Gemini answer's web sources), the
// no-results text, or "Search web failed" when both attempts fail. The query is sent and shown as
// given. Never throws except Cancelled; the OpenAI attempt is then not made.
Awaitable<std::string> search_web(std::string query);

namespace search_web_detail {

// Each relay request's time-out in seconds.
inline constexpr double RELAY_TIMEOUT = 60.0;

// search_web with another relay time-out.
Awaitable<std::string> search_web(std::string query, double relay_timeout);

// The result text of a Gemini answer record (snake_case or camelCase keys). Throws
// std::runtime_error when the record's shape cannot be read.
std::string gemini_result_with_sources(const Json& response, const std::string& query);
// The result text of an OpenAI Responses reply. Throws std::runtime_error when the reply's shape
// cannot be read (output items that are not objects, an empty content list, ...).
std::string openai_result_with_sources(const Json& reply, const std::string& query);

}  // namespace search_web_detail

}  // namespace zemble::ai::tools
