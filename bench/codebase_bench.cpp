// Speed of the project file set, the tree outline and the codebase outline on 100,000 paths.
// ZEMBLE_BENCH_TREE names an existing tree for the in-process file-set walk (bench/fileset_tree.py
// makes one; its .zembleignore and .gitignore apply); without it the walk benchmark is skipped.
// The comparison with git, both as whole processes, is bench/fileset_vs_git.sh.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zemble/codebase.hpp"
#include "zemble/codebase_outline.hpp"
#include "zemble/db.hpp"
#include "zemble/env.hpp"
#include "zemble/state.hpp"

namespace {

namespace fs = std::filesystem;

// 100,000 paths spread like a real project: 5 levels of folders, 20 files a folder.
const std::vector<std::string>& paths_100k() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> out;
    const char* exts[] = {".py", ".ts", ".c", ".h", ".md", ".json"};
    for (int i = 0; out.size() < 100000; ++i) {
      int k = i / 20;  // 5,000 folders of 20 files
      std::string dir = "pkg" + std::to_string(k % 10) + "/mod" + std::to_string((k / 10) % 20) + "/sub" +
                        std::to_string((k / 200) % 5) + "/leaf" + std::to_string(k / 1000);
      out.push_back(dir + "/file" + std::to_string(i) + exts[i % 6]);
    }
    return out;
  }();
  return paths;
}

void BM_FileSet(benchmark::State& state) {
  const char* tree = std::getenv("ZEMBLE_BENCH_TREE");
  if (!tree) {
    state.SkipWithError("ZEMBLE_BENCH_TREE not set");
    return;
  }
  fs::current_path(tree);
  std::size_t n = 0;
  for (auto _ : state) {
    auto files = zemble::gen_project_files_list(tree, std::vector<std::string>{".zembleignore", ".gitignore"});
    n = files.size();
    benchmark::DoNotOptimize(files);
  }
  state.counters["files"] = static_cast<double>(n);
}
BENCHMARK(BM_FileSet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildTree(benchmark::State& state) {
  zemble::reset_state();
  zemble::get_project_state().project_root = fs::temp_directory_path() / "zemble_bench_no_project";
  bool folders_only = state.range(0) != 0;
  paths_100k();  // generated outside the timing
  for (auto _ : state) {
    auto lines = zemble::run_until_complete(zemble::build_tree(paths_100k(), folders_only, true));
    benchmark::DoNotOptimize(lines);
  }
}
BENCHMARK(BM_BuildTree)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// With range(0) != 0 the project has a summaries database with a row for every file and folder.
void BM_CodebaseOutline(benchmark::State& state) {
  zemble::reset_state();
  fs::path root = fs::temp_directory_path() / ("zemble_bench_outline_" + std::to_string(state.range(0)));
  fs::remove_all(root);
  fs::create_directories(root / ".zemble");
  zemble::get_project_state().project_root = root;
  if (state.range(0)) {
    zemble::DB db((root / zemble::env::SUMMARIES_DB).string());
    db.execute("BEGIN");
    for (const auto& p : paths_100k()) {
      db.execute("INSERT OR REPLACE INTO file_summaries (rel_path, data_json, short_summary) VALUES (?, ?, ?)",
                 {p, "{}", "Short summary of " + p});
      std::string folder;
      for (auto& prefix : zemble::_directory_prefixes(p))
        db.execute("INSERT OR IGNORE INTO folder_summaries (rel_path, summary) VALUES (?, ?)",
                   {prefix, "Folder " + prefix});
    }
    db.execute("COMMIT");
  }
  std::vector<std::string> targets(paths_100k().begin(), paths_100k().begin() + 20);
  for (auto _ : state) {
    auto text = zemble::run_until_complete(zemble::codebase_outline(paths_100k(), targets));
    benchmark::DoNotOptimize(text);
  }
  fs::remove_all(root);
}
BENCHMARK(BM_CodebaseOutline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
