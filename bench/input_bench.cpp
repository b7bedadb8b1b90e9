// Input pane speed: a keystroke redrawn with a 10,000-line text in the pane, and "@" path
// completion over a 100,000-file project. Run with --benchmark_repetitions=N for medians.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "zemble/completions.hpp"
#include "zemble/input_pane.hpp"
#include "zemble/state.hpp"
#include "zemble/support/task.hpp"
#include "zemble/tui/app.hpp"

namespace zemble {
namespace {

class PaneApp : public tui::App {
 public:
  InputPane* pane = nullptr;
  std::vector<std::unique_ptr<tui::Widget>> compose() override {
    auto p = std::make_unique<InputPane>("input");
    p->styles().max_height = 18;
    pane = p.get();
    p->focus();
    std::vector<std::unique_ptr<tui::Widget>> widgets;
    widgets.push_back(std::move(p));
    return widgets;
  }
};

std::string text_of_lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + " of a long text typed or recalled into the pane\n";
  return s;
}

std::vector<std::string> project_files(int n) {
  std::vector<std::string> files;
  files.reserve(n);
  for (int i = 0; i < n; ++i) {
    files.push_back((i % 3 ? "src/" : "tests/") + std::string("pkg_") + std::to_string(i / 500) + "/mod_" +
                    std::to_string((i / 50) % 10) + "/File_" + std::to_string(i) + (i % 2 ? ".cpp" : ".hpp"));
  }
  return files;
}

// One printable key typed at the end of a 10,000-line text, then the screen drawn.
void BM_KeystrokeRedraw10kLines(benchmark::State& state) {
  reset_state();
  PaneApp app;
  run_until_complete(app.start_headless({120, 40}));
  app.pane->set_text(text_of_lines(10000));
  app.pane->set_cursor_location({1 << 20, 1 << 20});
  if (state.range(0)) {  // a paste placeholder in the text: every editing key checks it
    app.pane->_pastes_map.emplace_back("[paste #1, 30 lines]", "pasted");
    app.pane->insert("[paste #1, 30 lines]");
  }
  app.render();
  for (auto _ : state) {
    run_until_complete(app.press("a"));
    benchmark::DoNotOptimize(app.render());
  }
}
BENCHMARK(BM_KeystrokeRedraw10kLines)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The candidate list for "@src/pkg_1" over 100,000 project files.
void BM_AtCandidates100kFiles(benchmark::State& state) {
  const auto files = project_files(100000);
  for (auto _ : state) {
    auto c = get_repo_path_candidates(files, "src/pkg_1");
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_AtCandidates100kFiles)->Unit(benchmark::kMillisecond);

// The whole Tab in chat mode: token found, candidates computed, the first written.
void BM_AtTabInPane100kFiles(benchmark::State& state) {
  reset_state();
  get_project_state().set_project_files(project_files(100000));
  get_workflow_state().input_mode = InputMode::CHAT;
  PaneApp app;
  run_until_complete(app.start_headless({120, 40}));
  for (auto _ : state) {
    state.PauseTiming();
    app.pane->set_text("look at @file_123");
    app.pane->set_cursor_location({0, 17});
    app.pane->_reset_all_completion_sessions();
    state.ResumeTiming();
    run_until_complete(app.press("tab"));
    benchmark::DoNotOptimize(app.render());
  }
}
BENCHMARK(BM_AtTabInPane100kFiles)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zemble

BENCHMARK_MAIN();
