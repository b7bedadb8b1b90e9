// The output log at scale: appending one line to a log of 100,000 lines and drawing the screen,
// plus the input paths that large outputs and pastes go through.
#include <benchmark/benchmark.h>

#include "zemble/support/task.hpp"
#include "zemble/tui/app.hpp"
#include "zemble/tui/keys.hpp"
#include "zemble/tui/markdown.hpp"
#include "zemble/tui/rich_log.hpp"
#include "zemble/tui/text_area.hpp"

namespace {

using namespace zemble::tui;

class LogApp : public App {
 public:
  std::vector<std::unique_ptr<Widget>> compose() override {
    std::vector<std::unique_ptr<Widget>> out;
    auto log = std::make_unique<RichLog>("output-area");
    log->styles().padding = Spacing::all(1);
    this->log = log.get();
    out.push_back(std::move(log));
    auto box = std::make_unique<Container>("input-container");
    box->styles().padding = Spacing::all(1);
    box->styles().max_height = 12;
    auto area = std::make_unique<TextArea>("input");
    area->styles().max_height = 10;
    area->focus();
    box->mount(std::move(area));
    out.push_back(std::move(box));
    return out;
  }
  RichLog* log = nullptr;
};

void BM_AppendLineAndRedraw100k(benchmark::State& state) {
  LogApp app;
  zemble::run_until_complete(app.start_headless({120, 40}));
  StyledText line;
  line.append("tool ", "bold green")
      .append("wrote src/module_file.cpp (42 lines changed) with some more text", "default");
  for (int i = 0; i < 100000; ++i) app.log->write(line);
  app.render();
  for (auto _ : state) {
    app.log->write(line);
    benchmark::DoNotOptimize(app.render());
  }
  state.counters["rows"] = static_cast<double>(app.log->row_count());
}
BENCHMARK(BM_AppendLineAndRedraw100k)->Unit(benchmark::kMicrosecond);

void BM_AppendMarkdownAndRedraw100k(benchmark::State& state) {
  LogApp app;
  zemble::run_until_complete(app.start_headless({120, 40}));
  for (int i = 0; i < 100000; ++i) app.log->write("entry " + std::to_string(i));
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
  for (int i = 0; i < 100000; ++i) app.log->write("entry " + std::to_string(i));
  app.render();
  int dir = -1;
  for (auto _ : state) {
    if (app.log->scroll_offset() == 0) dir = 1;
    if (app.log->at_end()) dir = -1;
    app.log->scroll_page(dir);
    benchmark::DoNotOptimize(app.render());
  }
}
BENCHMARK(BM_ScrollPage100k)->Unit(benchmark::kMicrosecond);

void BM_RewrapOnResize100k(benchmark::State& state) {
  LogApp app;
  zemble::run_until_complete(app.start_headless({120, 40}));
  for (int i = 0; i < 100000; ++i) app.log->write("entry number " + std::to_string(i) + " with a few words");
  app.render();
  int width = 120;
  for (auto _ : state) {
    width = width == 120 ? 100 : 120;
    app.resize({width, 40});
    benchmark::DoNotOptimize(app.render());
  }
}
BENCHMARK(BM_RewrapOnResize100k)->Unit(benchmark::kMillisecond);

void BM_DecodePaste100kLines(benchmark::State& state) {
  std::string body;
  for (int i = 0; i < 100000; ++i) body += "pasted line number " + std::to_string(i) + "\n";
  const std::string input = "\x1b[200~" + body + "\x1b[201~";
  for (auto _ : state) {
    KeyDecoder d;
    std::size_t events = 0;
    for (std::size_t pos = 0; pos < input.size(); pos += 65536)
      events += d.feed(std::string_view(input).substr(pos, 65536)).size();
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_DecodePaste100kLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
