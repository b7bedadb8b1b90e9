// The scripted model: scenario rules, matching, and the answers of the three relay functions.
// Relay calls need an identity token; the user is the token's, never the payload's.
#include "scripted_model.hpp"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cloud_http.hpp"
#include "routes.hpp"
#include "vendor_shapes.hpp"

namespace standin {
namespace {

// Text given in two cases: when a matched reply names no text, tool_calls or final_answer and is
// not marked empty, and by the built-in answer when no reply format is offered.
constexpr const char* kDefaultText = "Stand-in model answer.";
// Requests kept for read-back; a long interactive run drops the oldest.
constexpr std::size_t kLogLimit = 1000;

// State of the scripted model shared by all relay calls. Every member is read or changed only
// while holding mutex, and a new scenario resets the other four together.
struct Scenario {
  std::mutex mutex;
  Json rules = Json::array();
  // Parallel to rules: uses[i] counts the answers rule i has given. load_scenario sizes it to the
  // rule count, so answer_relay can index both by the same position.
  std::vector<int> uses;  // answers given per rule
  int calls = 0;
  Json log = Json::array();
};

Scenario& scenario() {
  static Scenario s;
  return s;
}

// Every needle must occur in at least one request text, not necessarily the same one. Non-string
// array entries are ignored, and no needles at all (an empty list or another JSON type) matches.
// Example: ["alpha", "beta"] matches texts {"alpha x", "y beta"} but not {"alpha x"}.
bool contains_all(const Json& wanted, const RequestView& view) {
  std::vector<std::string> needles;
  if (wanted.is_string()) needles.push_back(wanted.get<std::string>());
  if (wanted.is_array())
    for (const auto& w : wanted)
      if (w.is_string()) needles.push_back(w.get<std::string>());
  for (const auto& needle : needles) {
    bool found = false;
    for (const auto& text : view.texts)
      if (text.find(needle) != std::string::npos) found = true;
    if (!found) return false;
  }
  return true;
}

// A boolean asks only whether a final_answer schema was offered (true) or not (false). A string
// needs that schema to declare the field under properties. Any other JSON value, or a string
// without a schema, never matches.
bool format_matches(const Json& wanted, const RequestView& view) {
  if (wanted.is_boolean()) return wanted.get<bool>() == !view.reply_schema.is_null();
  if (!wanted.is_string() || view.reply_schema.is_null()) return false;
  const auto props = view.reply_schema.find("properties");
  return props != view.reply_schema.end() && props->is_object() &&
         props->contains(wanted.get<std::string>());
}

// Every condition the rule names must hold; absent members match anything. The times check
// compares the answers already given, so with times 2 the rule serves the first two matching
// requests and is then skipped, letting a later rule answer.
bool rule_matches(const Json& rule, int uses, int call, const std::string& relay,
                  const RequestView& view) {
  if (rule.contains("times") && uses >= rule.value("times", 0)) return false;
  if (rule.contains("relay") && rule.at("relay") != relay) return false;
  if (rule.contains("model") && rule.at("model") != view.model) return false;
  if (rule.contains("call") && rule.at("call") != call) return false;
  if (rule.contains("turn") && rule.at("turn") != view.turn) return false;
  if (rule.contains("contains") && !contains_all(rule.at("contains"), view)) return false;
  if (rule.contains("reply_format") && !format_matches(rule.at("reply_format"), view)) return false;
  if (rule.contains("tool")) {
    const std::string tool = rule.value("tool", "");
    if (std::find(view.tools.begin(), view.tools.end(), tool) == view.tools.end()) return false;
  }
  return true;
}

// A value that satisfies `schema` (types, required fields, first enum value or union member).
Json sample_for(const Json& schema, const std::string& field) {
  if (!schema.is_object()) return "Stand-in " + field + ".";
  if (auto e = schema.find("enum"); e != schema.end() && e->is_array() && !e->empty())
    return (*e)[0];
  for (const char* key : {"anyOf", "oneOf", "allOf"})
    if (auto u = schema.find(key); u != schema.end() && u->is_array() && !u->empty())
      return sample_for((*u)[0], field);
  std::string type = schema.value("type", Json("object")).is_string()
                         ? schema.value("type", std::string("object"))
                         : std::string("object");
  if (type == "string") return "Stand-in " + field + ".";
  if (type == "integer" || type == "number") return 1;
  if (type == "boolean") return false;
  if (type == "array") return Json::array();
  if (type == "null") return nullptr;
  Json out = Json::object();
  if (auto props = schema.find("properties"); props != schema.end() && props->is_object())
    for (const auto& [name, sub] : props->items()) out[name] = sample_for(sub, name);
  return out;
}

// {"summaries": [...]}: one record per file block ("<path>\n```\n...\n```\n\n") after the banner.
Json summaries_for(const std::string& prompt) {
  Json list = Json::array();
  const std::string banner = "FILE CONTENTS\n=============\n\n";
  auto pos = prompt.find(banner);
  if (pos == std::string::npos) return {{"summaries", list}};
  pos += banner.size();
  while (true) {
    const auto open = prompt.find("\n```\n", pos);
    if (open == std::string::npos) break;
    const std::string path = prompt.substr(pos, open - pos);
    // Searching from open + 5 skips the five characters of the opening fence, so the closing fence
    // is found past the body. close + 6 then steps over the closing fence and its blank line to
    // the next path. A block without a closing fence still yields a record and ends the loop.
    const auto close = prompt.find("\n```\n\n", open + 5);
    list.push_back({{"summary", "Summary of " + path + "."},
                    {"short_summary", "Short summary of " + path + "."},
                    {"dependencies", Json::array()},
                    {"functions", Json::array()},
                    {"filepath", path}});
    if (close == std::string::npos) break;
    pos = close + 6;
  }
  return {{"summaries", list}};
}

// Replaces the placeholders in every text of `v`.
Json fill(const Json& v, const RequestView& view) {
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    const std::string key = "{{last_user_text}}";
    // Each search resumes after the inserted text, so a last user text that itself contains the
    // placeholder is not expanded again.
    for (auto pos = s.find(key); pos != std::string::npos;
         pos = s.find(key, pos + view.last_user_text.size())) {
      s.replace(pos, key.size(), view.last_user_text);
    }
    return s;
  }
  if (!v.is_structured()) return v;
  Json out = v;
  // Arrays and objects are filled element by element; object keys stay as they are, and numbers,
  // booleans and null come back unchanged.
  for (auto& e : out) e = fill(e, view);
  return out;
}

// The answer when no rule matches: a final answer filled from the schema when a reply format is
// offered, else a plain text.
Json builtin_reply(const RequestView& view) {
  // The "auto" marker goes through build_reply like a scripted final_answer, so sample_for fills
  // it from the offered schema.
  if (!view.reply_schema.is_null()) return {{"final_answer", "auto"}};
  return {{"text", kDefaultText}};
}

Json default_billing(const Json& payload, const Json& answer) {
  // Tokens are estimated as one per four dumped bytes, plus one. A 399-byte payload gives 100
  // input tokens and a 79-byte answer 20 output tokens, costing 100 × 1e-6 + 20 × 4e-6 = 0.00018.
  const long long in = static_cast<long long>(payload.dump().size() / 4 + 1);
  const long long out = static_cast<long long>(answer.dump().size() / 4 + 1);
  return {{"input_tokens", in},
          {"output_tokens", out},
          {"cost", static_cast<double>(in) * 1e-6 + static_cast<double>(out) * 4e-6}};
}

FunctionReply error_reply(int status, const std::string& message) {
  return {status, Json{{"error", {{"code", status}, {"message", message}}}}.dump()};
}

FunctionReply build_reply(const std::string& relay, const Json& reply, const RequestView& view,
                          const Json& payload) {
  // The delay runs before the error and malformed checks and outside the scenario lock, so it also
  // delays error replies without holding up other relay calls.
  if (reply.contains("delay_ms"))
    std::this_thread::sleep_for(std::chrono::milliseconds(reply.value("delay_ms", 0)));
  if (reply.contains("status"))
    return error_reply(reply.value("status", 500), reply.value("message", "Scripted failure"));
  if (reply.value("malformed", false))
    return {200, "{\"payload\": {\"candidates\": [", "application/json"};
  if (reply.value("no_payload", false)) return {200, "{}"};

  Answer answer;
  if (reply.contains("text")) answer.text = fill(reply.at("text"), view).get<std::string>();
  // With "empty": true and nothing else the text stays ""; a reply that names tool_calls or
  // final_answer gets no default text either.
  if (!reply.value("empty", false) && !reply.contains("text") && !reply.contains("tool_calls") &&
      !reply.contains("final_answer"))
    answer.text = kDefaultText;
  // Sources are attached only when the request offers the vendor's search tool; the reply's own
  // list replaces the single default source.
  if (view.web_search)
    answer.sources = reply.value(
        "sources",
        Json::array({{{"title", "Stand-in source"}, {"uri", "https://example.com/standin"}}}));
  answer.no_candidates = reply.value("no_candidates", false);
  answer.no_supports = reply.value("no_supports", false);
  answer.message_status = reply.value("message_status", answer.message_status);
  if (auto calls = reply.find("tool_calls"); calls != reply.end() && calls->is_array())
    for (const auto& call : *calls) answer.tool_calls.push_back(fill(call, view));
  if (auto fa = reply.find("final_answer"); fa != reply.end()) {
    // "auto" samples the offered schema and "file_summaries" parses the last user text. Any other
    // value is used as the arguments, with placeholders filled. The final_answer call comes after
    // any scripted tool_calls.
    Json args = *fa == "auto"             ? sample_for(view.reply_schema, "answer")
                : *fa == "file_summaries" ? summaries_for(view.last_user_text)
                                          : fill(*fa, view);
    answer.tool_calls.push_back({{"name", "final_answer"}, {"args", args}});
  }
  // Billing is kept out of shape_answer so the estimate measures the answer without it. A scripted
  // billing block replaces the estimate, and "omit" drops the member.
  Json shaped = shape_answer(relay, reply.value("model", view.model), answer, nullptr);
  Json billing = default_billing(payload, shaped);
  if (auto b = reply.find("billing"); b != reply.end()) billing = *b == "omit" ? Json() : *b;
  if (!billing.is_null()) shaped["zemble_billing"] = billing;
  return {200, Json{{"payload", shaped}}.dump()};
}

}  // namespace

// All checks run before the lock is taken, so a rejected scenario leaves the current rules, counts
// and log untouched.
void load_scenario(const Json& scenario_json) {
  if (!scenario_json.is_object() || !scenario_json.contains("rules") ||
      !scenario_json.at("rules").is_array())
    throw std::invalid_argument("a scenario is {\"rules\": [...]}");
  for (const auto& rule : scenario_json.at("rules"))
    if (!rule.is_object()) throw std::invalid_argument("every rule is an object");
  Scenario& s = scenario();
  std::lock_guard lock(s.mutex);
  s.rules = scenario_json.at("rules");
  s.uses.assign(s.rules.size(), 0);
  s.calls = 0;
  s.log = Json::array();
}

void load_scenario_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read scenario " + path);
  std::stringstream text;
  text << in.rdbuf();
  const Json parsed = Json::parse(text.str(), nullptr, false);
  if (parsed.is_discarded()) throw std::runtime_error("scenario " + path + " is not JSON");
  load_scenario(parsed);
}

Json relay_request_log() {
  std::lock_guard lock(scenario().mutex);
  return scenario().log;
}

// The uid check comes before anything is counted or logged, so refused calls leave no trace in the
// scenario.
FunctionReply answer_relay(const std::string& relay, const std::string& uid, const Json& payload) {
  if (uid.empty()) return error_reply(401, "Sign-in required.");
  const RequestView view = read_request(relay, payload);
  Json reply;
  {
    Scenario& s = scenario();
    std::lock_guard lock(s.mutex);
    // The call number rises for every signed-in request, matched or not, so "call" rules count
    // relay requests across all three relays.
    const int call = ++s.calls;
    Json rule_name = nullptr;
    for (std::size_t i = 0; i < s.rules.size(); ++i) {
      if (!rule_matches(s.rules[i], s.uses[i], call, relay, view)) continue;
      ++s.uses[i];
      rule_name = s.rules[i].value("name", Json(static_cast<int>(i)));
      reply = s.rules[i].value("reply", Json::object());
      break;
    }
    if (reply.is_null()) reply = builtin_reply(view);
    s.log.push_back({{"call", call},
                     {"relay", relay},
                     {"uid", uid},
                     {"rule", rule_name},
                     {"payload", payload}});
    if (s.log.size() > kLogLimit) s.log.erase(s.log.begin());
  }
  // The chosen reply was copied under the lock, so building the answer, including any delay, needs
  // no lock.
  return build_reply(relay, reply, view, payload);
}

void register_relay_routes(httplib::Server& server, const Options& options) {
  for (const char* relay : {"gemini_relay", "openai_relay", "generic_relay"}) {
    const std::string name = relay;
    register_cloud_function(name, [name](const std::string& uid, const Json& payload) {
      return answer_relay(name, uid, payload);
    });
  }
  try {
    // When the scenario cannot be read or parsed, the error is reported and the current rules are
    // kept; with none loaded, every request gets the built-in answer.
    load_scenario_file(options.scenario_file.empty() ? ZEMBLE_STANDIN_DEFAULT_SCENARIO
                                                     : options.scenario_file);
  } catch (const std::exception& e) {
    std::cerr << "zemble-standin: " << e.what() << "; answering with the built-in replies\n";
  }
  // Test controls: load a scenario (the request body), read back the relay requests.
  server.Post("/standin/scenario", [](const httplib::Request& req, httplib::Response& res) {
    // A body that is not JSON parses to a discarded value, which load_scenario rejects as not an
    // object, giving a 400; after a successful load, rules is known to be an array.
    const Json body = Json::parse(req.body, nullptr, false);
    try {
      load_scenario(body);
    } catch (const std::exception& e) {
      return send_error(res, 400, e.what());
    }
    send_json(res, 200, Json{{"rules", body.at("rules").size()}});
  });
  server.Get("/standin/relay-requests", [](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, relay_request_log());
  });
}

}  // namespace standin
