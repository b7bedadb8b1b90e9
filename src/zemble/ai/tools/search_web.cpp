#include "zemble/ai/tools/search_web.hpp"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "zemble/ai/gemini_relay.hpp"
#include "zemble/ai/openai_relay.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/llm_roster.hpp"
#include "zemble/logger.hpp"

// The query is model-written: it only ever travels as a JSON text value of the requests and is
// echoed back in the heading, so it cannot change what is asked of the relays. The answers and
// their sources are data handed back to the model as text.

namespace zemble::ai::tools {
namespace {

using Pair = std::pair<std::string, Json>;  // (result text, usage block)

auto search_log() { return logger::get_logger("search_web"); }

std::string heading(const std::string& query) { return "Query: " + query + "\n\n"; }
std::string no_results(const std::string& query) { return heading(query) + "No results found."; }

[[noreturn]] void unreadable(const std::string& what) {
  throw std::runtime_error("Unreadable search answer: " + what);
}

// The member `snake` (or its camelCase spelling, as the vendor's own JSON writes it) of `object`,
// or null when absent.
const Json& field(const Json& object, const char* snake, const char* camel = nullptr) {
  static const Json none;
  if (!object.is_object()) unreadable(fmt::format("'{}' of a {}", snake, object.type_name()));
  if (auto it = object.find(snake); it != object.end()) return *it;
  if (camel)
    if (auto it = object.find(camel); it != object.end()) return *it;
  return none;
}

// A list member; absent or null counts as empty.
const Json& list_field(const Json& object, const char* snake, const char* camel = nullptr) {
  static const Json empty = Json::array();
  const Json& v = field(object, snake, camel);
  if (v.is_null()) return empty;
  if (!v.is_array()) unreadable(fmt::format("'{}' is a {}", snake, v.type_name()));
  return v;
}

// Text or null; anything else is a malformed answer.
std::optional<std::string> optional_text(const Json& object, const char* key) {
  const Json& v = field(object, key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) unreadable(fmt::format("'{}' is a {}", key, v.type_name()));
  return v.get<std::string>();
}

// The answer's text: the first candidate's text parts joined (thought parts are not the answer).
std::optional<std::string> candidate_text(const Json& candidate) {
  const Json& content = field(candidate, "content");
  if (content.is_null()) return std::nullopt;
  std::optional<std::string> text;
  for (const Json& part : list_field(content, "parts")) {
    if (field(part, "thought").is_boolean() && field(part, "thought").get<bool>()) continue;
    if (auto piece = optional_text(part, "text")) text = text.value_or("") + *piece;
  }
  return text;
}

// "\n\nSources:\n" and one line per distinct web URI, in first-seen order; "" when none.
std::string source_list(const Json& chunks) {
  std::set<std::string> seen;
  std::string lines;
  for (const Json& chunk : chunks) {
    const Json& web = field(chunk, "web");
    if (web.is_null()) continue;
    const std::optional<std::string> uri = optional_text(web, "uri");
    if (!uri || !seen.insert(*uri).second) continue;
    const std::string title = optional_text(web, "title").value_or("Untitled Source");
    lines += fmt::format("- [{}]({})\n", title, *uri);
  }
  return lines.empty() ? "" : "\n\nSources:\n" + lines;
}

// The failure with its causes, one per line, for the error log.
std::string failure_chain(std::exception_ptr e) {
  std::string out = describe(e);
  try {
    std::rethrow_exception(e);
  } catch (const ZembleError& z) {
    if (z.cause()) out += "\n  caused by: " + failure_chain(z.cause());
  } catch (const std::nested_exception& n) {
    if (n.nested_ptr()) out += "\n  caused by: " + failure_chain(n.nested_ptr());
  } catch (...) {
  }
  return out;
}

Awaitable<Pair> gemini_search_web(std::string query, double timeout) {
  Json params = {{"model", LlmModel(LlmModel::GEMINI_3_1_FLASH_LITE).id()},
                 {"contents", query},
                 {"config",
                  {{"tools", Json::array({{{"google_search", Json::object()}},
                                          {{"url_context", Json::object()}}})}}}};
  GeminiRelayResult answer = co_await gemini_relay(std::move(params), timeout);
  co_return Pair{search_web_detail::gemini_result_with_sources(answer.response, query),
                 std::move(answer.usage)};
}

Awaitable<Pair> openai_search_web(std::string query, double timeout) {
  Json call_params = {{"model", LlmModel(LlmModel::GPT_6_LUNA_LOW).id()},
                      {"input", query},
                      {"tools", Json::array({{{"type", "web_search"}}})}};
  Json reply = co_await openai_relay(std::move(call_params), timeout);
  // A reply without its billing block still carries a paid answer: keep the answer.
  Json usage;
  if (auto it = reply.find("zemble_billing"); it != reply.end()) usage = *it;
  co_return Pair{search_web_detail::openai_result_with_sources(reply, query), std::move(usage)};
}

// Runs one attempt; nullopt (and the error logged) when it failed. Cancelled passes.
template <class Attempt>
Awaitable<std::optional<std::string>> attempt(Attempt run, const char* failure_line) {
  std::exception_ptr failure;
  try {
    Pair result = co_await run();
    co_return std::move(result.first);
  } catch (...) {
    failure = std::current_exception();
  }
  if (is_cancelled(failure)) std::rethrow_exception(failure);
  search_log()->error("{}\n{}", failure_line, failure_chain(failure));
  co_return std::nullopt;
}

}  // namespace

namespace search_web_detail {

std::string gemini_result_with_sources(const Json& response, const std::string& query) {
  const Json& candidates = list_field(response, "candidates");
  if (candidates.empty()) return no_results(query);
  const Json& candidate = candidates.front();
  const std::optional<std::string> text = candidate_text(candidate);
  if (!text || text->empty()) return no_results(query);

  std::string result = heading(query);
  const Json& metadata = field(candidate, "grounding_metadata", "groundingMetadata");
  if (metadata.is_null()) return result + *text;
  const Json& supports = list_field(metadata, "grounding_supports", "groundingSupports");
  const Json& chunks = list_field(metadata, "grounding_chunks", "groundingChunks");
  if (supports.empty() || chunks.empty()) return result + *text;
  return result + *text + source_list(chunks);
}

std::string openai_result_with_sources(const Json& reply, const std::string& query) {
  const Json& output = field(reply, "output");
  if (output.is_null() || (output.is_array() && output.empty())) return no_results(query);
  if (!output.is_array()) unreadable(fmt::format("'output' is a {}", output.type_name()));

  Json content = Json::array({Json::object()});
  for (const Json& item : output) {
    if (field(item, "type") == "message" && field(item, "status") == "completed") {
      if (auto it = item.find("content"); it != item.end()) content = *it;
      break;
    }
  }
  if (!content.is_array() || content.empty()) unreadable("a completed message without content");
  const std::optional<std::string> text = optional_text(content.front(), "text");
  if (!text) return no_results(query);
  return heading(query) + *text;
}

Awaitable<std::string> search_web(std::string query, double relay_timeout) {
  search_log()->info("[TOOL] search_web('{}')", query);
  std::optional<std::string> result = co_await attempt(
      [&] { return gemini_search_web(query, relay_timeout); }, "Error using Gemini for search web");
  if (result) co_return std::move(*result);
  result = co_await attempt([&] { return openai_search_web(query, relay_timeout); },
                            "Error using OpenAI for search web");
  if (result) co_return std::move(*result);
  co_return "Search web failed";
}

}  // namespace search_web_detail

Awaitable<std::string> search_web(std::string query) {
  return search_web_detail::search_web(std::move(query), search_web_detail::RELAY_TIMEOUT);
}

}  // namespace zemble::ai::tools
