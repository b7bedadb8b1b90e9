// The goal driver's own cost for one whole goal: everything but the model and the test commands.
// The stages answer at once (a proposal, one written file with its note, no questions); the real
// checkpoints, file-list rebuilds, goal-context file and git commit run on a fixture project of
// 200 files in a git repository. Two cases: the whole goal with #commit, and the same without the
// commit (git's own process starts dominate the first).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "zemble/checkpoints.hpp"
#include "zemble/codebase.hpp"
#include "zemble/goal_driver.hpp"
#include "zemble/state.hpp"
#include "zemble/utils.hpp"

namespace fs = std::filesystem;
using zemble::Awaitable;
using zemble::goal_driver::Json;

namespace {

fs::path make_project() {
  char tmpl[] = "/tmp/zemble-goal-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) std::abort();
  const fs::path root = tmpl;
  for (int i = 0; i < 200; ++i) {
    fs::create_directories(root / ("src/m" + std::to_string(i % 10)));
    std::ofstream(root / ("src/m" + std::to_string(i % 10)) / ("f" + std::to_string(i) + ".txt")) << "line\n";
  }
  std::ofstream(root / ".zemblerc") << "{}";
  for (auto [k, v] : {std::pair{"GIT_AUTHOR_NAME", "Bench"}, {"GIT_AUTHOR_EMAIL", "b@example.org"},
                      {"GIT_COMMITTER_NAME", "Bench"}, {"GIT_COMMITTER_EMAIL", "b@example.org"},
                      {"GIT_CONFIG_GLOBAL", "/dev/null"}})
    ::setenv(k, v, 1);
  const std::string init = "cd '" + root.string() + "' && git init -q -b main . && git add . && git commit -q -m init";
  if (std::system(init.c_str()) != 0) std::abort();
  return root;
}

void script(bool commit) {
  auto& s = zemble::goal_driver::goal_stages();
  s.build_issue = [commit](const std::string& text) {
    return Json{{"goal", text},       {"files", Json::array()},    {"directives", Json::array()},
                {"full_auto", true},  {"commit", commit},          {"no_test", true},
                {"user_lists", {{"focus", {"**"}}, {"ignore", Json::array()}}}};
  };
  s.pick_files = [](Json) -> Awaitable<std::vector<std::string>> { co_return std::vector<std::string>{"src/m1/f1.txt"}; };
  s.suggest_solution = [](std::optional<std::string>, std::optional<std::string>, Json) -> Awaitable<Json> {
    co_return Json{{"text", "Change f1"}, {"dev_time", 1.5}, {"modify_files", {"src/m1/f1.txt"}}};
  };
  s.generate_code = [](Json, std::optional<zemble::ThinkingLevel>) -> Awaitable<Json> {
    static int n = 0;
    const fs::path p = zemble::get_project_state().project_root / "src/m1/f1.txt";
    zemble::add_file_to_checkpoint("src/m1/f1.txt");
    std::ofstream(p) << "line " << ++n << "\n";
    co_return Json::array({{{"filepath", "src/m1/f1.txt"}, {"explanation", "Changed."}, {"deleted", false}}});
  };
  s.lint_sources = []() -> Awaitable<void> { co_return; };
  s.goal_headline = []() -> Awaitable<std::string> { co_return "Change f1"; };
  s.ensure_balance = []() -> Awaitable<bool> { co_return true; };
  s.check_and_warn_low_balance = []() -> Awaitable<void> { co_return; };
  s.setup_codebase = nullptr;
  s.refresh_codebase_summaries = nullptr;
  zemble::goal_driver::goal_ui() = {};
}

void BM_WholeGoal(benchmark::State& state) {
  const bool commit = state.range(0) != 0;
  const fs::path root = make_project();
  zemble::reset_state();
  zemble::get_project_state().project_root = root;
  zemble::get_project_state().project_config = Json{{"building", {{"enabled", false}}}};
  zemble::get_state().auth.user_id = "u";
  zemble::get_state().auth.firebase_id_token = "t";
  script(commit);
  for (auto _ : state) {
    zemble::run_until_complete(zemble::goal_driver::goal_driver("change f1"));
    if (zemble::get_workflow_state().goal_status != "success") state.SkipWithError("goal failed");
    zemble::utils::take_unprinted_output();
  }
  fs::remove_all(root);
}
BENCHMARK(BM_WholeGoal)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
