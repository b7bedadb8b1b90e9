// The tool runner's own cost per call: argument text, repeat guard, status text and the await of
// a tool that answers at once (on the loop, and through a worker thread for a synchronous tool).
#include <benchmark/benchmark.h>

#include "zemble/ai/tool_runner.hpp"
#include "zemble/state.hpp"
#include "zemble/support/task.hpp"

namespace zemble::ai {
namespace {

tools::Tool instant_tool(bool sync) {
  tools::Tool t;
  t.name = "view_file";  // has a status text, so that step is measured too
  if (sync)
    t.run_sync = [](const Json&) { return std::string("ok"); };
  else
    t.run_async = [](Json) -> Awaitable<std::string> { co_return "ok"; };
  return t;
}

void run_calls(benchmark::State& state, bool sync) {
  reset_state();
  const tools::Tool tool = instant_tool(sync);
  ToolCallSession session = start_tool_call_session({"view_file"});
  const Json args[2] = {{{"filepath", "src/app/main.py"}, {"start_line", 1}, {"end_line", 200}},
                        {{"filepath", "src/app/util.py"}, {"start_line", 1}, {"end_line", 200}}};
  run_until_complete([&]() -> Awaitable<void> {
    long long i = 0;
    for (auto _ : state) {
      // Alternating arguments: every call runs the tool, none is refused as a repeat.
      std::string out = co_await tool_runner(session, tool, args[i++ & 1]);
      benchmark::DoNotOptimize(out);
    }
  }());
}

void BM_ToolRunnerAsyncTool(benchmark::State& state) { run_calls(state, false); }
void BM_ToolRunnerSyncToolOnWorker(benchmark::State& state) { run_calls(state, true); }
BENCHMARK(BM_ToolRunnerAsyncTool)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToolRunnerSyncToolOnWorker)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zemble::ai

BENCHMARK_MAIN();
