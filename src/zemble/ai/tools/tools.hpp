#pragma once
// The tool component: the table from a tool's name to its function, and the tool schemas in each
// vendor's shape, for the LLM call layer.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zemble/ai/tools/tool_specs.hpp"
#include "zemble/support/task.hpp"

namespace zemble::ai::tools {

using Json = nlohmann::ordered_json;

// One tool the model may call. `args` is the call's argument object, bound by name to the tool's
// parameters. Exactly one of `run_sync` / `run_async` is set: a synchronous tool blocks and belongs
// on a worker thread; an asynchronous one runs on the loop. Either returns the result text and
// never throws except Cancelled: arguments that do not bind (a missing required one, an unknown
// name, a value of the wrong type, args not an object) come back as an error text too.
struct Tool {
  std::string name;
  std::function<std::string(const Json& args)> run_sync;
  std::function<Awaitable<std::string>(Json args)> run_async;
  bool is_async() const { return static_cast<bool>(run_async); }
};

// Every tool of the table, in a fixed order. Built once; any thread may read it.
const std::vector<Tool>& TOOL_MAPPING();
// The tool called `name`, or null.
const Tool* find_tool(const std::string& name);

// TOOL_SCHEMAS in the nested chat-completions shape ({"type": "function", "function": schema}).
const Json& GENERIC_TOOL_SCHEMAS();

// Runs `tool` with `args`: a synchronous tool on a worker thread, an asynchronous one here. Loop
// only.
Awaitable<std::string> invoke_tool(const Tool& tool, Json args);

}  // namespace zemble::ai::tools
