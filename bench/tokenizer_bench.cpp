// Speed of the token estimate on 1 MiB of this repository's C++ sources. With "--count FILE..." it
// prints "FILE<TAB>COUNT" per file instead, for bench/tokenizer_compare.js.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "zemble/ai/tokenizer.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The repository's sources (sorted, so every run counts the same text), repeated up to 1 MiB.
const std::string& one_mib_of_source() {
  static const std::string text = [] {
    // The build names sources relative to the build folder, where this program lives.
    fs::path self = __FILE__;
    if (self.is_relative()) self = fs::read_symlink("/proc/self/exe").parent_path() / self;
    const fs::path root = self.parent_path().parent_path();
    std::vector<fs::path> files;
    for (const auto* dir : {"src", "tests", "standin"})
      for (const auto& e : fs::recursive_directory_iterator(root / dir))
        if (e.is_regular_file() &&
            (e.path().extension() == ".cpp" || e.path().extension() == ".hpp"))
          files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::string all;
    for (const auto& f : files) all += read_file(f);
    if (all.empty()) all = "int main() { return 0; }\n";
    std::string out;
    while (out.size() < (1u << 20)) out += all;
    out.resize(1u << 20);
    return out;
  }();
  return text;
}

void BM_CountTokens1MiBSource(benchmark::State& state) {
  const std::string& text = one_mib_of_source();
  std::size_t tokens = 0;
  for (auto _ : state) {
    tokens = zemble::ai::count_text_tokens(text);
    benchmark::DoNotOptimize(tokens);
  }
  state.counters["tokens"] = static_cast<double>(tokens);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CountTokens1MiBSource)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--count") == 0) {
    for (int i = 2; i < argc; ++i)
      std::cout << argv[i] << '\t' << zemble::ai::count_text_tokens(read_file(argv[i])) << '\n';
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
