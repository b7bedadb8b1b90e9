/*
 * Maps each tool name to a callable that takes the model's JSON argument object, checks its keys
 * and types, and calls the typed tool function. Args rejects non-object arguments and unknown keys
 * when built, and reports missing or mistyped ones as they are read, all as BindError. sync_tool
 * and async_tool turn BindError and other exceptions into the tool's text result, but rethrow
 * cancellation and the chat-ending errors. The table is built once on the first call to
 * TOOL_MAPPING. find_tool looks names up in it; invoke_tool runs asynchronous tools directly and
 * synchronous ones through run_in_worker.
 */
#include "zemble/ai/tools/tools.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "zemble/ai/tools/fetch_page.hpp"
#include "zemble/ai/tools/final_answer.hpp"
#include "zemble/ai/tools/list_folder.hpp"
#include "zemble/ai/tools/log_dev_time.hpp"
#include "zemble/ai/tools/lookup_file_summaries.hpp"
#include "zemble/ai/tools/patch_file.hpp"
#include "zemble/ai/tools/pattern_replace.hpp"
#include "zemble/ai/tools/remove_file.hpp"
#include "zemble/ai/tools/run_any_command.hpp"
#include "zemble/ai/tools/run_safe_command.hpp"
#include "zemble/ai/tools/save_file.hpp"
#include "zemble/ai/tools/search_web.hpp"
#include "zemble/ai/tools/start_goal.hpp"
#include "zemble/ai/tools/tool_support.hpp"
#include "zemble/ai/tools/view_file.hpp"
#include "zemble/exceptions.hpp"

// Each entry binds the model's argument object to the typed tool function. Binding failures are
// worded like the argument errors the model is used to ("view_file() missing 1 required positional
// argument: 'filepath'"), and returned as the tool's text.

namespace zemble::ai::tools {

namespace {

// Its text goes back to the model verbatim, without the "Error: <name> failed" prefix that other
// exceptions get.
struct BindError {
  std::string text;
};

// Python-style type names for the messages; objects and any other kind fall to "dict".
const char* type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "NoneType";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "str";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "int";
    case Json::value_t::number_float:
      return "float";
    case Json::value_t::array:
      return "list";
    default:
      return "dict";
  }
}

// The argument object of one call, checked against the tool's parameter names.
class Args {
 public:
  // Checks run on construction: the value must be an object and every key a listed name, so a call
  // with an extra key fails even when all required ones are present. Missing arguments are found
  // only when read, in the order the binding lambda reads them.
  Args(const std::string& tool, const Json& args, std::vector<std::string> names)
      : tool_(tool), args_(args), names_(std::move(names)) {
    if (!args_.is_object())
      throw BindError{
          fmt::format("{}() argument after ** must be a mapping, not {}", tool_, type_name(args_))};
    for (const auto& [key, value] : args_.items())
      if (std::find(names_.begin(), names_.end(), key) == names_.end())
        throw BindError{fmt::format("{}() got an unexpected keyword argument '{}'", tool_, key)};
  }

  // A null value counts as present; only an absent key gives nullptr.
  const Json* get(const std::string& name) const {
    auto it = args_.find(name);
    return it == args_.end() ? nullptr : &*it;
  }
  const Json& required(const std::string& name) const {
    if (const Json* v = get(name)) return *v;
    throw BindError{fmt::format("{}() missing 1 required positional argument: '{}'", tool_, name)};
  }
  std::string text(const std::string& name) const {
    const Json& v = required(name);
    if (!v.is_string())
      throw BindError{
          fmt::format("{}() argument '{}' must be str, not {}", tool_, name, type_name(v))};
    return v.get<std::string>();
  }
  // An integer argument (a float with no fraction counts); `fallback` when absent.
  std::optional<long long> integer(const std::string& name, long long fallback) const {
    const Json* v = get(name);
    if (!v) return fallback;
    if (v->is_number_integer()) return v->get<long long>();
    if (v->is_number_float()) {
      double d = v->get<double>();
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e18)
        return static_cast<long long>(d);
    }
    return std::nullopt;
  }

 private:
  std::string tool_;
  // This is a reference, so an Args must not outlive the Json it was built from.
  const Json& args_;
  std::vector<std::string> names_;
};

// Called only after integer() returned nullopt, which needs the key present, so get() is non-null
// here.
std::string bad_integer(const char* prefix, const Args& a, const std::string& name) {
  return fmt::format("{}'{}' must be an integer, not {}", prefix, name, type_name(*a.get(name)));
}

// The text for a failure a tool did not report itself; Cancelled and the errors that end a chat or
// an attempt on purpose pass.
std::string unexpected_failure(const std::string& name) {
  // Must run inside a catch handler, since it reads the exception in flight. Cancellation is
  // rethrown first, so it never becomes text.
  std::exception_ptr e = std::current_exception();
  if (is_cancelled(e)) std::rethrow_exception(e);
  try {
    std::rethrow_exception(e);
  } catch (const ZembleAbortChat&) {
    throw;
  } catch (const ZembleToolCallRepeatError&) {
    throw;
  } catch (const BindError& b) {
    return b.text;
  } catch (const std::exception& x) {
    return "Error: " + name + " failed: " + x.what();
  } catch (...) {
    return "Error: " + name + " failed.";
  }
}

Tool sync_tool(std::string name, std::function<std::string(const Json&)> fn) {
  Tool t;
  t.name = name;
  // The lambda keeps its own copy of name for messages. Every exception, BindError included, goes
  // through unexpected_failure.
  t.run_sync = [name, fn = std::move(fn)](const Json& args) -> std::string {
    try {
      return fn(args);
    } catch (...) {
      return unexpected_failure(name);
    }
  };
  return t;
}

// Asynchronous tools bind their arguments before the first suspension.
Tool async_tool(std::string name, std::function<Awaitable<std::string>(const Json&)> fn) {
  Tool t;
  t.name = name;
  // args is taken by value, so the copy lives in the coroutine frame while the work runs. Binding
  // happens inside fn(args) before any co_await, so a BindError is caught by the first try. A
  // failure text is stored and returned after its handler ends.
  t.run_async = [name, fn = std::move(fn)](Json args) -> Awaitable<std::string> {
    std::optional<Awaitable<std::string>> work;
    std::string error;
    try {
      work.emplace(fn(args));
    } catch (...) {
      error = unexpected_failure(name);
    }
    if (!work) co_return error;
    try {
      co_return co_await std::move(*work);
    } catch (...) {
      error = unexpected_failure(name);
    }
    co_return error;
  };
  return t;
}

std::vector<Tool> build_table() {
  std::vector<Tool> table;
  table.push_back(sync_tool("final_answer", [](const Json& json) {
    // final_answer receives the whole object, so only its shape is checked here, not its keys.
    if (!json.is_object())
      throw BindError{fmt::format("final_answer() argument after ** must be a mapping, not {}",
                                  type_name(json))};
    return final_answer(json);
  }));
  table.push_back(
      async_tool("lookup_file_summaries", [](const Json& json) -> Awaitable<std::string> {
        Args a("lookup_file_summaries", json, {"filepaths"});
        return lookup_file_summaries(a.required("filepaths"));
      }));
  table.push_back(sync_tool("view_file", [](const Json& json) {
    Args a("view_file", json, {"filepath", "start_line", "end_line"});
    // Required text arguments are read in parameter order, so when several are missing, the first
    // in that order is named.
    std::string filepath = a.text("filepath");
    auto start = a.integer("start_line", 1);
    auto end = a.integer("end_line", 2000);
    if (!start) return bad_integer("Error getting file contents: ", a, "start_line");
    if (!end) return bad_integer("Error getting file contents: ", a, "end_line");
    return view_file(filepath, *start, *end);
  }));
  table.push_back(sync_tool("save_file", [](const Json& json) {
    Args a("save_file", json, {"filepath", "contents"});
    std::string filepath = a.text("filepath");
    return save_file(filepath, a.text("contents"));
  }));
  table.push_back(sync_tool("remove_file", [](const Json& json) {
    Args a("remove_file", json, {"filepath"});
    return remove_file(a.text("filepath"));
  }));
  table.push_back(sync_tool("pattern_replace", [](const Json& json) {
    Args a("pattern_replace", json, {"filepath", "regex_pattern", "replace_string"});
    std::string filepath = a.text("filepath");
    std::string pattern = a.text("regex_pattern");
    return pattern_replace(filepath, pattern, a.text("replace_string"));
  }));
  table.push_back(sync_tool("patch_file", [](const Json& json) {
    Args a("patch_file", json, {"filepath", "old_string", "new_string", "expected_replacements"});
    std::string filepath = a.text("filepath");
    std::string old_string = a.text("old_string");
    std::string new_string = a.text("new_string");
    std::optional<long long> expected;
    // A null expected_replacements is treated like leaving it out. A whole float such as 2.0 is
    // accepted; any other non-integer throws.
    if (const Json* v = a.get("expected_replacements"); v && !v->is_null()) {
      expected = a.integer("expected_replacements", 1);
      if (!expected)
        throw BindError{fmt::format(
            "patch_file() argument 'expected_replacements' must be int, not {}", type_name(*v))};
    }
    return patch_file(filepath, old_string, new_string, expected);
  }));
  table.push_back(async_tool("run_safe_command", [](const Json& json) -> Awaitable<std::string> {
    Args a("run_safe_command", json, {"command"});
    return run_safe_command(a.text("command"));
  }));
  table.push_back(async_tool("run_any_command", [](const Json& json) -> Awaitable<std::string> {
    Args a("run_any_command", json, {"command", "reason"});
    std::string command = a.text("command");
    return run_any_command(std::move(command), a.text("reason"));
  }));
  table.push_back(sync_tool("fetch_page", [](const Json& json) {
    Args a("fetch_page", json, {"url", "raw", "start_index", "num_chars"});
    const Json& url = a.required("url");
    const Json* raw = a.get("raw");
    const Json* start = a.get("start_index");
    const Json* count = a.get("num_chars");
    // Optional arguments pass as raw JSON with defaults false, 0 and 10000; checking their types
    // is left to fetch_page.
    return fetch_page(url, raw ? *raw : Json(false), start ? *start : Json(0),
                      count ? *count : Json(10000));
  }));
  table.push_back(async_tool("search_web", [](const Json& json) -> Awaitable<std::string> {
    Args a("search_web", json, {"query"});
    return search_web(a.text("query"));
  }));
  table.push_back(async_tool("list_folder", [](const Json& json) -> Awaitable<std::string> {
    Args a("list_folder", json, {"folder_path", "start", "end"});
    std::string folder = a.text("folder_path");
    auto start = a.integer("start", 1);
    auto end = a.integer("end", 500);
    if (!start) throw BindError{bad_integer("Error: ", a, "start")};
    if (!end) throw BindError{bad_integer("Error: ", a, "end")};
    return list_folder(std::move(folder), *start, *end);
  }));
  table.push_back(async_tool("start_goal", [](const Json& json) -> Awaitable<std::string> {
    Args a("start_goal", json, {"goal"});
    return start_goal(a.text("goal"));
  }));
  table.push_back(sync_tool("log_dev_time", [](const Json& json) {
    Args a("log_dev_time", json, {"dev_time"});
    const Json* v = a.get("dev_time");
    // An absent dev_time is passed as null, and handling it is left to log_dev_time.
    return log_dev_time(v ? *v : Json(nullptr));
  }));
  return table;
}

}  // namespace

const std::vector<Tool>& TOOL_MAPPING() {
  // A function-local static, built once with thread-safe initialisation and never changed, so
  // pointers from find_tool stay valid.
  static const std::vector<Tool> table = build_table();
  return table;
}

const Tool* find_tool(const std::string& name) {
  // Linear search by exact name; nullptr for an unknown name.
  for (const auto& t : TOOL_MAPPING())
    if (t.name == name) return &t;
  return nullptr;
}

const Json& GENERIC_TOOL_SCHEMAS() {
  // Nested-shape copies of the schemas, built once on first call.
  static const Json schemas = generic_shim(TOOL_SCHEMAS());
  return schemas;
}

Awaitable<std::string> invoke_tool(const Tool& tool, Json args) {
  // Synchronous tools run through run_in_worker, so callers await every tool the same way. The
  // function and the moved arguments are captured into the task.
  if (tool.is_async()) return tool.run_async(std::move(args));
  return run_in_worker([fn = tool.run_sync, args = std::move(args)] { return fn(args); });
}

}  // namespace zemble::ai::tools
