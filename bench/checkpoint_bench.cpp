// Checkpoint costs, each beside what it should be compared with:
// - the changed-line count of two 20,000-line files of varied code-like text with realistic edits
//   (5% of the lines changed, some blocks moved); bench/checkpoint_difflib.py times Python's
//   difflib on the very same texts (it reads them from --dump-texts) and checks the count;
// - opening a checkpoint over 1,000 files of 10 KB of varied text, in nested folders below a deep
//   project root, against `cp -a` of the same folder tree;
// - reverting to that checkpoint, against `cp -a` of the saved copies back over the project.
// Quote medians (--benchmark_repetitions=N --benchmark_report_aggregates_only=true).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zemble/checkpoints.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"

extern char** environ;
namespace fs = std::filesystem;

namespace {

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

const char* const kWords[] = {"value", "count", "index", "buffer", "result", "config", "parser", "token",
                              "offset", "length", "request", "reply",  "handle", "cursor", "entry", "record",
                              "widget", "layout", "schema", "client", "server", "stream", "frame", "cache"};

std::string word(Rng& r) { return kWords[r.below(std::size(kWords))]; }

// One line of code-like text: blank lines, braces and a few stock lines repeat, as in real code;
// the rest vary.
std::string code_line(Rng& r) {
  const std::string indent(2 * (1 + r.below(4)), ' ');
  switch (r.below(20)) {
    case 0:
    case 1:
      return "";
    case 2:
      return indent + "}";
    case 3:
      return indent + "return " + word(r) + ";";
    case 4:
      return indent + "// " + word(r) + " " + word(r) + " before the " + word(r) + " is " + word(r) + "ed";
    case 5:
      return indent + "if (" + word(r) + "_" + std::to_string(r.below(50)) + " == nullptr) {";
    default:
      return indent + "auto " + word(r) + "_" + std::to_string(r.below(1000)) + " = " + word(r) + "." +
             word(r) + "(" + word(r) + ", " + std::to_string(r.below(100000)) + ");";
  }
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// checkpoint_difflib.py reads these very texts from --dump-texts: there is no second generator.
std::pair<std::string, std::string> make_texts() {
  Rng r{0x9E3779B97F4A7C15ull};
  std::vector<std::string> before(20000);
  for (auto& l : before) l = code_line(r);
  std::vector<std::string> after = before;
  // 5% of the lines changed: a third replaced, a third deleted, a third inserted.
  for (int k = 0; k < 1000; ++k) {
    const std::size_t at = r.below(after.size());
    switch (k % 3) {
      case 0: after[at] = code_line(r); break;
      case 1: after.erase(after.begin() + static_cast<long>(at)); break;
      default: after.insert(after.begin() + static_cast<long>(at), code_line(r)); break;
    }
  }
  // Some blocks moved elsewhere.
  for (int k = 0; k < 6; ++k) {
    const std::size_t len = 40 + r.below(120);
    const std::size_t from = r.below(after.size() - len);
    std::vector<std::string> block(after.begin() + static_cast<long>(from), after.begin() + static_cast<long>(from + len));
    after.erase(after.begin() + static_cast<long>(from), after.begin() + static_cast<long>(from + len));
    const std::size_t to = r.below(after.size());
    after.insert(after.begin() + static_cast<long>(to), block.begin(), block.end());
  }
  return {join(before), join(after)};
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

// A project below a deep root: 1,000 files of 10 KB of varied text in nested folders.
struct Project {
  fs::path base, root;
  std::vector<std::string> files;
  Project() {
    char tmpl[] = "/tmp/zemble-bench-XXXXXX";
    base = ::mkdtemp(tmpl);
    root = base / "home/dev/work/clients/acme/projects/app";
    Rng r{42};
    for (int i = 0; i < 1000; ++i) {
      std::string rel = "src";
      const std::size_t depth = 1 + static_cast<std::size_t>(i % 4);
      for (std::size_t d = 0; d < depth; ++d) rel += "/" + std::string(kWords[(i / 7 + d * 5) % std::size(kWords)]);
      rel += "/file" + std::to_string(i) + ".cpp";
      fs::create_directories((root / rel).parent_path());
      std::string text;
      while (text.size() < 10 * 1024) text += code_line(r) + "\n";
      text.resize(10 * 1024);
      std::ofstream(root / rel, std::ios::binary) << text;
      files.push_back(rel);
    }
    zemble::reset_state();
    zemble::get_project_state().project_root = root;
    zemble::logger::setup_logging(base / "zemble.log", "INFO");
  }
  ~Project() { fs::remove_all(base); }
};

void run(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) std::abort();
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

void BM_OpenCheckpoint1000Files(benchmark::State& state) {
  Project p;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zemble::create_new_checkpoint(p.files));
    state.PauseTiming();
    fs::remove_all(p.root / ".zemble");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenCheckpoint1000Files)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CpA1000Files(benchmark::State& state) {
  Project p;
  const fs::path dest = p.base / "copy";
  for (auto _ : state) {
    run({"cp", "-a", (p.root / "src").string(), dest.string()});
    state.PauseTiming();
    fs::remove_all(dest);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CpA1000Files)->Unit(benchmark::kMillisecond)->Iterations(10);

// Every file changed since the checkpoint, as after a failed attempt that touched them all.
void change_all(const Project& p) {
  for (const auto& rel : p.files) std::ofstream(p.root / rel, std::ios::binary | std::ios::app) << "// changed\n";
}

void BM_Revert1000Files(benchmark::State& state) {
  Project p;
  zemble::create_new_checkpoint(p.files);
  for (auto _ : state) {
    state.PauseTiming();
    change_all(p);
    state.ResumeTiming();
    if (!zemble::revert_to_checkpoint()) std::abort();
  }
}
BENCHMARK(BM_Revert1000Files)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CpABack1000Files(benchmark::State& state) {
  Project p;
  const std::string id = zemble::create_new_checkpoint(p.files);
  const fs::path files = p.root / ".zemble/checkpoints" / id / "files";
  for (auto _ : state) {
    state.PauseTiming();
    change_all(p);
    state.ResumeTiming();
    run({"cp", "-a", "-T", files.string(), p.root.string()});
  }
}
BENCHMARK(BM_CpABack1000Files)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--dump-texts") {
    const auto [before, after] = make_texts();
    std::fwrite(before.data(), 1, before.size(), stdout);
    std::fputs("\f\f\f\n", stdout);
    std::fwrite(after.data(), 1, after.size(), stdout);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--count") {  // the count for two files, to check
    const auto slurp = [](const char* path) {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::printf("%zu\n", zemble::calculate_line_changes(slurp(argv[2]), slurp(argv[3])));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
