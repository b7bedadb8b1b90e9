// The output log at scale. A realistic log of 100,000 entries, fixed by a seeded generator:
//   60% long styled lines (3-6 pieces, 150-420 cells: they wrap at 100 and 120 columns),
//   25% Markdown replies (paragraphs with inline styles, lists, some headings, code blocks and
//       tables),
//   15% tool output (5-20 lines, some of them longer than the screen).
// Measured: filling that log (time, and heap kept by it), resizing the window with the view at the
// end and scrolled back into the middle, appending with a redraw, paging, and the paste decoder.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <random>

#include "zemble/support/task.hpp"
#include "zemble/tui/app.hpp"
#include "zemble/tui/keys.hpp"
#include "zemble/tui/markdown.hpp"
#include "zemble/tui/rich_log.hpp"
#include "zemble/tui/text_area.hpp"

namespace {

using namespace zemble::tui;

// A headless application whose widget tree is the output log above a bounded input box. The
// benchmarks reach the log through the `log` member.
class LogApp : public App {
 public:
  std::vector<std::unique_ptr<Widget>> compose() override {
    std::vector<std::unique_ptr<Widget>> out;
    auto log = std::make_unique<RichLog>("output-area");
    log->styles().padding = Spacing::all(1);
    // Taken before the unique_ptr is moved into `out`, since `log` is empty after the move. The
    // pointer does not own the widget; the tree does.
    this->log = log.get();
    out.push_back(std::move(log));
    auto box = std::make_unique<Container>("input-container");
    box->styles().padding = Spacing::all(1);
    // A padding of 1 on each side leaves 12 - 2 = 10 rows inside the box, which matches the text
    // area's own cap.
    box->styles().max_height = 12;
    auto area = std::make_unique<TextArea>("input");
    area->styles().max_height = 10;
    area->focus();
    box->mount(std::move(area));
    out.push_back(std::move(box));
    return out;
  }
  // Non-owning, and null until compose has built the tree.
  RichLog* log = nullptr;
};

// One entry of the realistic mix.
struct LogEntry {
  StyledText text;
  // When set, `text.plain()` is rendered as Markdown and its styles are dropped.
  bool markdown = false;
};

class MixGenerator {
 public:
  // mt19937 is deterministic, so the same seed always yields the same sequence of entries.
  explicit MixGenerator(unsigned seed) : rng_(seed) {}

  LogEntry next() {
    // Draws 0..99 inclusive. 0-59 gives a styled line (60%), 60-84 gives Markdown (25%), and 85-99
    // gives tool output (15%).
    int kind = pick(0, 99);
    if (kind < 60) return {styled_line(), false};
    if (kind < 85) return {StyledText(markdown()), true};
    return {StyledText(tool_output(), "dim"), false};
  }

 private:
  // Both bounds are inclusive.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  const char* word() {
    static const char* const kWords[] = {
        "the",    "model",  "wrote",   "function", "returns", "value",  "config",   "parser",
        "update", "tests",  "because", "request",  "buffer",  "stream", "résumé",   "naïve",
        "a",      "of",     "and",     "handles",  "errors",  "while",  "checking", "paths",
        "index",  "layout", "widget",  "timeout",  "retry",   "cache",  "日本語",   "output"};
    // The bound comes from the array itself, so adding words needs no count change.
    return kWords[pick(0, static_cast<int>(std::size(kWords)) - 1)];
  }
  // Counts bytes, not display cells, so "日本語" weighs more than its width. The loop overshoots by
  // up to one word: for cells=10, "the" (3) plus " model" makes 9, then " wrote" makes 15 and the
  // loop stops.
  std::string words(int cells) {
    std::string s;
    while (static_cast<int>(s.size()) < cells) {
      if (!s.empty()) s += ' ';
      s += word();
    }
    return s;
  }
  StyledText styled_line() {
    static const char* const kStyles[] = {"default", "bold green", "dim",    "italic",
                                          "cyan",    "bold",       "yellow", "default"};
    StyledText t;
    // Emptied so the line holds only the pieces appended below.
    t.pieces.clear();
    int pieces = pick(3, 6);
    int total = pick(150, 420);
    // The length is split evenly, for example 420 / 6 = 70 per piece, and each piece gets a
    // trailing space. Index 0..7 covers all eight styles, and "default" is listed twice, so it is
    // drawn twice as often.
    for (int i = 0; i < pieces; ++i) t.append(words(total / pieces) + " ", kStyles[pick(0, 7)]);
    return t;
  }
  std::string markdown() {
    std::string md;
    // One reply in three opens with a heading.
    if (pick(0, 2) == 0) md += "## " + words(pick(10, 40)) + "\n\n";
    md += words(pick(40, 120)) + " **" + words(pick(5, 20)) + "** and `" + word() + "()` " +
          words(pick(40, 160)) + "\n\n";
    int items = pick(0, 4);
    for (int i = 0; i < items; ++i) md += "- " + words(pick(10, 90)) + "\n";
    // The blank line that ends a list is written only when there was a list.
    if (items) md += "\n";
    // 0 adds a code block and 1 adds a table, each one time in six. 2-5 add neither.
    int extra = pick(0, 5);
    if (extra == 0) md += "```\nint " + std::string(word()) + " = 42;\nreturn value;\n```\n";
    if (extra == 1)
      md += "| file | lines | note |\n|---|---:|---|\n| src/a.cpp | 12 | " + words(20) +
            " |\n| src/b.cpp | 340 | " + words(30) + " |\n";
    return md;
  }
  std::string tool_output() {
    std::string out;
    int lines = pick(5, 20);
    for (int i = 0; i < lines; ++i) {
      // One line in five is a long warning that can exceed the screen width; the rest are short
      // tab-separated lines.
      if (pick(0, 4) == 0)
        out += "src/zemble/module_" + std::to_string(pick(0, 99)) +
               ".cpp:" + std::to_string(pick(1, 900)) + ": warning: " + words(pick(60, 200)) + "\n";
      else
        out += "  " + std::to_string(pick(0, 9999)) + "\tsrc/" + word() + "/" + word() + ".cpp\n";
    }
    return out;
  }
  std::mt19937 rng_;
};

void write_entry(RichLog& log, const LogEntry& e) {
  if (e.markdown)
    log.write_markdown(e.text.plain());
  else
    log.write(e.text);
}

std::vector<LogEntry> realistic_mix(int n) {
  // A fixed seed, so every run and every benchmark gets the identical log.
  MixGenerator gen(20261213);
  std::vector<LogEntry> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out.push_back(gen.next());
  return out;
}

const std::vector<LogEntry>& mix100k() {
  // Built once on first use and shared. BM_FillRealisticLog100k touches it before its timed loop,
  // so generation is not measured.
  static const std::vector<LogEntry> mix = realistic_mix(100000);
  return mix;
}

// The bytes that malloc currently holds as allocated.
std::size_t heap_in_use() { return mallinfo2().uordblks; }

// Writing the 100,000 entries into a fresh log and drawing the first frame; "heap_MB" is the heap
// the filled log keeps.
void BM_FillRealisticLog100k(benchmark::State& state) {
  const auto& mix = mix100k();
  double heap_mb = 0;
  for (auto _ : state) {
    // Setup is untimed. malloc_trim returns freed memory first, and the baseline is read after the
    // empty first frame, so only what the filled log keeps is counted.
    state.PauseTiming();
    malloc_trim(0);
    auto app = std::make_unique<LogApp>();
    zemble::run_until_complete(app->start_headless({120, 40}));
    app->render();
    std::size_t before = heap_in_use();
    state.ResumeTiming();
    for (const auto& e : mix) write_entry(*app->log, e);
    benchmark::DoNotOptimize(app->render());
    state.PauseTiming();
    // Only the last iteration's value is reported.
    heap_mb = static_cast<double>(heap_in_use() - before) / (1024.0 * 1024.0);
    // Teardown of the large log is excluded from the timing.
    app.reset();
    state.ResumeTiming();
  }
  state.counters["heap_MB"] = heap_mb;
}
// Capped at three iterations because each one refills 100,000 entries.
BENCHMARK(BM_FillRealisticLog100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// One resize (120 <-> 100 columns) and the frame after it. Arg 0: the view follows the end;
// arg 1: the view was scrolled back to the middle of the log.
void BM_ResizeRealistic100k(benchmark::State& state) {
  LogApp app;
  zemble::run_until_complete(app.start_headless({120, 40}));
  for (const auto& e : mix100k()) write_entry(*app.log, e);
  app.render();
  if (state.range(0) == 1) {
    // A negative amount of half the row count moves the view back toward the start, to the middle
    // of the log.
    app.log->scroll_by(-static_cast<long>(app.log->row_count() / 2));
    app.render();
  }
  int width = 120;
  for (auto _ : state) {
    // Alternating the width means every iteration really changes size and forces a rewrap.
    width = width == 120 ? 100 : 120;
    app.resize({width, 40});
    benchmark::DoNotOptimize(app.render());
  }
  // The row count at the last width.
  state.counters["rows"] = static_cast<double>(app.log->row_count());
}
BENCHMARK(BM_ResizeRealistic100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AppendLineAndRedraw100k(benchmark::State& state) {
  LogApp app;
  zemble::run_until_complete(app.start_headless({120, 40}));
  for (const auto& e : mix100k()) write_entry(*app.log, e);
  app.render();
  // A different seed from the log's; whatever kind it draws is appended on every iteration, so the
  // log keeps growing.
  const LogEntry line = MixGenerator(7).next();
  for (auto _ : state) {
    write_entry(*app.log, line);
    benchmark::DoNotOptimize(app.render());
  }
}
BENCHMARK(BM_AppendLineAndRedraw100k)->Unit(benchmark::kMicrosecond);

void BM_AppendMarkdownAndRedraw100k(benchmark::State& state) {
  LogApp app;
  zemble::run_until_complete(app.start_headless({120, 40}));
  for (const auto& e : mix100k()) write_entry(*app.log, e);
  app.render();
  const std::string md =
      "## Result\n\nSome **bold** text and `code`.\n\n- one\n- two\n\n| a | b |\n|---|---|\n| 1 | "
      "2 |\n";
  for (auto _ : state) {
    app.log->write_markdown(md);
    benchmark::DoNotOptimize(app.render());
  }
}
BENCHMARK(BM_AppendMarkdownAndRedraw100k)->Unit(benchmark::kMicrosecond);

void BM_ScrollPage100k(benchmark::State& state) {
  LogApp app;
  zemble::run_until_complete(app.start_headless({120, 40}));
  for (const auto& e : mix100k()) write_entry(*app.log, e);
  app.render();
  int dir = -1;
  for (auto _ : state) {
    // The direction reverses at either end so paging never stalls. It starts upward because the
    // view begins at the end.
    if (app.log->scroll_offset() == 0) dir = 1;
    if (app.log->at_end()) dir = -1;
    app.log->scroll_page(dir);
    benchmark::DoNotOptimize(app.render());
  }
}
BENCHMARK(BM_ScrollPage100k)->Unit(benchmark::kMicrosecond);

void BM_DecodePaste100kLines(benchmark::State& state) {
  std::string body;
  for (int i = 0; i < 100000; ++i) body += "pasted line number " + std::to_string(i) + "\n";
  // Bracketed-paste start and end markers around the body.
  const std::string input = "\x1b[200~" + body + "\x1b[201~";
  for (auto _ : state) {
    KeyDecoder d;
    std::size_t events = 0;
    // Fed in 64 KiB chunks, so a line or a marker can be split across two feed calls.
    for (std::size_t pos = 0; pos < input.size(); pos += 65536)
      events += d.feed(std::string_view(input).substr(pos, 65536)).size();
    benchmark::DoNotOptimize(events);
  }
  // Each iteration decodes the whole input once.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_DecodePaste100kLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
