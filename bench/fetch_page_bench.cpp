// fetch_page of a 2 MiB HTML page to Markdown, end to end: a local server on 127.0.0.1 sends the
// page gzip-compressed (compressed once, up front), the real client downloads and decodes it, and
// the page is converted; the cache is emptied before every call. Also the converter alone.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <iostream>
#include <string>
#include <thread>

#include "zemble/ai/tools/fetch_page.hpp"
#include "zemble/support/html_markdown.hpp"

namespace {

// An article-like page: navigation, headed sections with paragraphs, inline markup, links,
// lists, tables, code and scripts.
std::string two_mib_page() {
  // The title carries an escaped ampersand, and BM_FetchPageMarkdown looks for "Title: Benchmark &
  // page", so that check only passes if the entity is decoded and the head title reaches the
  // output.
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Benchmark &amp; page</title>"
      "<style>body{font:14px sans-serif}.x{color:red}</style><script>var t=1;</script></head><body>"
      "<nav><ul><li><a href=\"/\">Home</a></li><li><a href=\"/docs\">Docs</a></li></ul></nav>";
  // Sections are appended until the text reaches 2 MiB, so the last section can overshoot by up to
  // one section's length.
  for (int i = 0; html.size() < 2 * 1024 * 1024; ++i) {
    // The section number goes into the id, heading, link, table cell, code and script, so no two
    // sections are identical.
    const std::string n = std::to_string(i);
    html +=
        "<section id=\"s" + n + "\"><h2>Section " + n +
        "</h2>"
        "<p>Lorem ipsum <b>dolor</b> sit amet, <a href=\"/link/" +
        n +
        "\">consectetur</a> "
        "adipiscing elit, sed do <em>eiusmod</em> tempor incididunt ut labore et dolore magna "
        "aliqua &amp; more. Ut enim ad minim veniam, quis nostrud <code>exercitation()</code>.</p>"
        "<ul><li>First point</li><li>Second <i>point</i> with <a href=\"#a\">anchor</a></li></ul>"
        "<table><tr><th>Key</th><th>Value</th></tr><tr><td>id</td><td>" +
        n +
        "</td></tr></table>"
        "<pre><code>int main() {\n  return " +
        n +
        ";\n}</code></pre>"
        "<script>window.x" +
        n + " = function() { return " + n + "; };</script></section>\n";
  }
  return html + "</body></html>";
}

struct Fixture {
  Fixture() : page(two_mib_page()) {
    // Compressing here, in the constructor, keeps gzip out of every timed call; the callback
    // appends each compressed chunk and returns true to continue, and the true argument marks this
    // as the last input.
    httplib::detail::gzip_compressor gz;
    gz.compress(page.data(), page.size(), true, [this](const char* d, std::size_t n) {
      gzipped.append(d, n);
      return true;
    });
    // The handler sends the precompressed bytes with Content-Encoding gzip, so the client has to
    // decompress the body itself.
    server.Get("/big", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gzipped, "application/octet-stream; charset=utf-8");
    });
    port = server.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks, so it runs on its own thread; the constructor then spins until the
    // server reports running, so the first request cannot arrive before the listener is up.
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
    url = "http://127.0.0.1:" + std::to_string(port) + "/big";
  }
  ~Fixture() {
    // stop makes listen_after_bind return, so the join that follows cannot wait forever.
    server.stop();
    thread.join();
  }
  std::string page, gzipped, url;
  httplib::Server server;
  std::thread thread;
  int port = 0;
};

Fixture& fixture() {
  // A function-local static builds the server and page once, on first use, and shares them between
  // both benchmarks.
  static Fixture f;
  return f;
}

void BM_FetchPageMarkdown(benchmark::State& state) {
  Fixture& f = fixture();
  // One untimed call checks that the result is Markdown with the title line and the first heading
  // before anything is measured.
  const std::string first = zemble::ai::tools::fetch_page(f.url);
  if (first.find("Title: Benchmark & page\n") == std::string::npos ||
      first.find("## Section 0") == std::string::npos) {
    state.SkipWithError("the page did not come back as Markdown");
    return;
  }
  for (auto _ : state) {
    // Clearing the cache before each call makes every iteration download, decode and convert,
    // rather than return a stored page.
    zemble::ai::tools::_clear_page_cache();
    benchmark::DoNotOptimize(zemble::ai::tools::fetch_page(f.url));
  }
  // Bytes are counted as the uncompressed page size, so the throughput compares directly with
  // BM_HtmlToMarkdown on the same page.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.page.size()));
}
BENCHMARK(BM_FetchPageMarkdown)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HtmlToMarkdown(benchmark::State& state) {
  const std::string& page = fixture().page;
  for (auto _ : state) benchmark::DoNotOptimize(zemble::web::html_to_markdown(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_HtmlToMarkdown)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
