#include "zemble/ai/tool_runner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <map>
#include <stdexcept>

#include "zemble/ai/tools/tool_specs.hpp"
#include "zemble/env.hpp"
#include "zemble/exceptions.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::ai {
namespace {

// A copy of `v` whose objects list their keys in ascending byte order (which is code point order
// for UTF-8), at every depth.
Json sorted_keys(const Json& v) {
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(sorted_keys(e));
    return out;
  }
  if (!v.is_object()) return v;
  std::map<std::string, const Json*> keys;
  for (const auto& [k, e] : v.items()) keys.emplace(k, &e);
  Json out = Json::object();
  for (const auto& [k, e] : keys) out[k] = sorted_keys(*e);
  return out;
}

// The first `n` code points of UTF-8 `s` (continuation bytes never start a code point).
std::string first_code_points(const std::string& s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (seen++ == n) return s.substr(0, i);
  }
  return s;
}

std::string fold_line_feeds(std::string s) {
  for (char& c : s)
    if (c == '\n') c = ' ';
  return s;
}

// The text of argument `key`: empty when absent; throws when it is not text.
std::string text_arg(const Json& args, const char* key) {
  if (!args.is_object()) throw std::invalid_argument("arguments are not a mapping");
  auto it = args.find(key);
  if (it == args.end()) return "";
  if (!it->is_string()) throw std::invalid_argument(fmt::format("'{}' is not text", key));
  return it->get<std::string>();
}

std::string quoted_names(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", '" : "'") + names[i] + "'";
  return out + "]";
}

void show_status(const std::string& tool_name, const Json& args) {
  try {
    const auto action = tools::tool_action(tool_name);
    if (!action || action->empty()) return;
    std::string text = _process_action_placeholders(*action, args);
    if (ZembleTui* tui = get_state().tui) tui->spinner_action = std::move(text);
  } catch (const std::exception&) {
    // The status line is decoration: a bad template or argument never stops the call.
  }
}

// Not a coroutine: g++ 12 mishandles init-captures of coroutine parameters. `finished` is set when
// the tool returns or throws, on the worker thread.
Awaitable<std::string> start_sync(const tools::Tool& tool, Json args,
                                  std::shared_ptr<std::promise<void>> finished) {
  return run_in_worker(
      [fn = tool.run_sync, args = std::move(args), finished = std::move(finished)] {
        struct Signal {
          std::promise<void>& p;
          ~Signal() { p.set_value(); }
        } signal{*finished};
        return fn(args);
      });
}

// Runs `tool`: an asynchronous one here, a synchronous one on a worker thread. A synchronous tool
// cannot be stopped once it runs, so a cancelled call waits for it to end before the cancellation
// goes on: the reset must not find a file write still landing in the next goal's project state.
Awaitable<std::string> run_tool(const tools::Tool& tool, Json args) {
  if (tool.is_async()) co_return co_await tool.run_async(std::move(args));
  auto finished = std::make_shared<std::promise<void>>();
  std::shared_future<void> ended = finished->get_future().share();
  std::string result;
  std::exception_ptr failure;
  try {
    result = co_await start_sync(tool, std::move(args), finished);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && is_cancelled(failure)) ended.wait();  // file tools end within milliseconds
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

}  // namespace

ToolCallSession start_tool_call_session(std::vector<std::string> offered_tools) {
  ToolCallSession s;
  s.offered_tools = std::move(offered_tools);
  return s;
}

std::string _serialize_tool_params(const Json& params) {
  try {
    return py::dumps_compact(sorted_keys(params), /*ensure_ascii=*/true);
  } catch (const std::exception&) {
    const std::string plain = params.dump(-1, ' ', false, Json::error_handler_t::replace);
    logger::root_log()->debug("Failed to JSON serialize tool params; falling back to str: {}",
                              plain);
    return plain;
  }
}

std::string _sanitize_arg(const std::string& arg) {
  std::string one_line = fold_line_feeds(arg);
  if (py::cp_len(one_line) <= STATUS_ARG_MAX_CHARS) return one_line;
  return first_code_points(one_line, STATUS_ARG_MAX_CHARS) + "...";
}

std::string _process_action_placeholders(const std::string& action, const Json& args) {
  std::string file = text_arg(args, "filepath");
  if (auto slash = file.rfind('/'); slash != std::string::npos) file = file.substr(slash + 1);
  const std::map<std::string, std::string> fields = {
      {"file", fold_line_feeds(file)},
      {"folder", fold_line_feeds(text_arg(args, "folder_path"))},
      {"cmd", _sanitize_arg(text_arg(args, "command"))},
      {"query", _sanitize_arg(text_arg(args, "query"))},
      {"url", _sanitize_arg(text_arg(args, "url"))},
  };
  std::string out;
  for (std::size_t i = 0; i < action.size(); ++i) {
    const char c = action[i];
    if ((c == '{' || c == '}') && i + 1 < action.size() && action[i + 1] == c) {
      out += c;
      ++i;
    } else if (c == '{') {
      const auto close = action.find('}', i);
      if (close == std::string::npos) throw std::invalid_argument("unclosed field in status text");
      auto it = fields.find(action.substr(i + 1, close - i - 1));
      if (it == fields.end()) return action;  // names a field we do not fill: shown as written
      out += it->second;
      i = close;
    } else if (c == '}') {
      throw std::invalid_argument("single '}' in status text");
    } else {
      out += c;
    }
  }
  return out;
}

Awaitable<std::string> tool_runner(ToolCallSession& session, const tools::Tool& tool, Json args) {
  const std::string& tool_name = tool.name;
  const auto& offered = session.offered_tools;
  if (std::find(offered.begin(), offered.end(), tool_name) == offered.end()) {
    logger::root_log()->warn("LLM attempted to call disabled tool: '{}'. Enabled tools: {}",
                             tool_name, quoted_names(offered));
    co_return fmt::format("ERROR: Tool '{}' is disabled. Available tools: {}", tool_name,
                          quoted_names(offered));
  }

  const std::string params_json = _serialize_tool_params(args);
  if (session.last_tool == tool_name && session.last_params_json == params_json) {
    const int count = ++session.count;
    if (count >= TOOL_REPEAT_LIMIT) {
      const std::string message = fmt::format(
          "Repeated tool call limit reached: {} with parameters {}.", tool_name, params_json);
      logger::root_log()->error("{}", message);
      throw ZembleToolCallRepeatError(message);
    }
    logger::root_log()->warn("Repeated tool call detected: {} with parameters {}.", tool_name,
                             params_json);
    co_return fmt::format(
        "BLOCKED: Tool calls that are identical to the previous call are not allowed: {} with "
        "parameters {}.",
        tool_name, params_json);
  }
  // Recorded before the tool runs: a call that failed is still the previous call.
  session.last_tool = tool_name;
  session.last_params_json = params_json;
  session.count = 1;

  show_status(tool_name, args);
  std::string result = co_await run_tool(tool, std::move(args));
  if (static_cast<long long>(py::cp_len(result)) > env::TOOL_OUTPUT_CHAR_LIMIT)
    co_return fmt::format(
        "Tool output is over {} characters, modify your request to reduce the output length.",
        env::TOOL_OUTPUT_CHAR_LIMIT);
  co_return result;
}

}  // namespace zemble::ai
