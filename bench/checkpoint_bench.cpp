// Checkpoint costs: the changed-line count of two 20,000-line files with scattered edits (compare
// with bench/checkpoint_difflib.py, which builds the same texts and times Python's difflib), and
// opening a checkpoint over 1,000 files of 10 KB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zemble/checkpoints.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"

namespace fs = std::filesystem;

namespace {

// Keep in step with make_texts() in checkpoint_difflib.py.
std::pair<std::string, std::string> make_texts() {
  std::string before, after;
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    if (i % 10 == 0) line = "}";
    else if (i % 10 == 5) line = "";
    else line = "    value_" + std::to_string(i % 1500) + " = compute(" + std::to_string(i) + ");";
    before += line + "\n";
    if (i % 211 == 0) continue;                       // deleted
    if (i % 97 == 0) line = "    changed(" + std::to_string(i) + ");";  // replaced
    after += line + "\n";
    if (i % 331 == 0) after += "    inserted(" + std::to_string(i) + ");\n";
  }
  return {before, after};
}

void BM_LineChanges20k(benchmark::State& state) {
  const auto [before, after] = make_texts();
  std::size_t count = 0;
  for (auto _ : state) {
    count = zemble::calculate_line_changes(before, after);
    benchmark::DoNotOptimize(count);
  }
  state.counters["changed_lines"] = static_cast<double>(count);
}
BENCHMARK(BM_LineChanges20k)->Unit(benchmark::kMillisecond);

void BM_OpenCheckpoint1000Files(benchmark::State& state) {
  char tmpl[] = "/tmp/zemble-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  zemble::reset_state();
  zemble::get_project_state().project_root = root;
  std::vector<std::string> files;
  const std::string content(10 * 1024, 'x');
  for (int i = 0; i < 1000; ++i) {
    const std::string rel = "src/dir" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".txt";
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << content;
    files.push_back(rel);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(zemble::create_new_checkpoint(files));
    state.PauseTiming();
    fs::remove_all(root / ".zemble");
    state.ResumeTiming();
  }
  fs::remove_all(root);
}
BENCHMARK(BM_OpenCheckpoint1000Files)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--dump-texts") {
    const auto [before, after] = make_texts();
    std::fwrite(before.data(), 1, before.size(), stdout);
    std::fputs("\f\f\f\n", stdout);
    std::fwrite(after.data(), 1, after.size(), stdout);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
