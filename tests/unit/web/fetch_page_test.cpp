// fetch_page against a local HTTP server on 127.0.0.1: pages, errors, the cache, the size cap,
// content codings, charsets, time-outs and the refused addresses.
#include "zemble/ai/tools/fetch_page.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "unit/tools/tool_fixture.hpp"
#include "zemble/ai/tools/tools.hpp"

namespace zemble::testing {
namespace {

using namespace zemble::ai::tools;

// The title is padded and holds an entity, so the header must show it trimmed and decoded. The
// body converts to kMarkdown, 28 characters.
const char* const kPage =
    "<!DOCTYPE html><html><head><title> Fixture &amp; Co </title></head>"
    "<body><h1>Hello</h1><p>Some <b>bold</b> text.</p></body></html>";

// Markup nested far too deep to convert.
std::string deep_page() {
  // 3000 nested divs that are never closed. The converter refuses this markup, and its raw text is
  // then used as the Markdown view.
  std::string html = "<html>";
  for (int i = 0; i < 3000; ++i) html += "<div>";
  return html + "x";
}

// The real client with a one-second time-out, noting each answer's Content-Length (the fixture
// server compresses text answers, so the length is the compressed one).
class TappedClient : public web::PageClient {
 public:
  // `length` points at the fixture's counter, which the head of each answer overwrites.
  TappedClient(std::atomic<long long>* length)
      : real_(web::make_page_client(std::chrono::milliseconds(1000))), length_(length) {}
  void get(const std::string& url, const web::Headers* headers, web::ResponseSink& sink) override {
    struct Tap : web::ResponseSink {
      web::ResponseSink& inner;
      std::atomic<long long>* length;
      Tap(web::ResponseSink& i, std::atomic<long long>* l) : inner(i), length(l) {}
      // Resets to -1 first, so an answer without Content-Length leaves -1, which head() reads as
      // "use the view's length". Only the lower-case header name is matched.
      bool on_head(int status, const web::Headers& headers) override {
        *length = -1;
        for (const auto& [name, value] : headers)
          if (name == "content-length") *length = std::stoll(value);
        return inner.on_head(status, headers);
      }
      // Body pieces pass through unchanged; only the head is observed.
      bool on_piece(std::string_view piece) override { return inner.on_piece(piece); }
    } tap(sink, length_);
    // `tap` lives in this stack frame, so the real client's get must finish before this one
    // returns.
    real_->get(url, headers, tap);
  }

 private:
  std::unique_ptr<web::PageClient> real_;
  std::atomic<long long>* length_;
};

class FetchPage : public ToolProject {
 protected:
  void SetUp() override {
    // The page cache is cleared and the client factory replaced before each test. Every download
    // therefore goes through TappedClient to this server, and hit counts start at zero.
    ToolProject::SetUp();
    _clear_page_cache();
    set_page_client_factory([this] { return std::make_unique<TappedClient>(&length_); });
    server_.Get("/page", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      // Records the Accept header so tests can tell Markdown requests from raw ones.
      accept_ = req.get_header_value("Accept");
      res.set_content(kPage, "text/html; charset=utf-8");
    });
    server_.Get("/missing", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.status = 404;
      res.set_content("<html>gone</html>", "text/html");
    });
    // Answers with its own body and a Location header. A zero hit count on /page shows the
    // redirect is not followed.
    server_.Get("/moved", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.status = 301;
      res.set_header("Location", "/page");
      res.set_content("Moved to /page", "text/plain");
    });
    server_.Get("/huge", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      // Chunked, so no Content-Length: the size is only known by reading.
      res.set_chunked_content_provider("text/plain",
                                       [](std::size_t offset, httplib::DataSink& sink) {
                                         // Streams 64 KiB chunks until MAX_BYTES plus 1 MiB has
                                         // been offered, so the body always runs past the cap.
                                         if (offset >= MAX_BYTES + 1024 * 1024) {
                                           sink.done();
                                           return true;
                                         }
                                         const std::string chunk(64 * 1024, 'z');
                                         return sink.write(chunk.data(), chunk.size());
                                       });
    });
    server_.Get("/gzip", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      std::string body;
      httplib::detail::gzip_compressor gz;
      const std::string plain(5000, 'g');
      // Compresses 5000 g bytes in one final call. The octet-stream type with a UTF-8 charset is
      // still shown as text.
      gz.compress(plain.data(), plain.size(), true, [&](const char* d, std::size_t n) {
        body.append(d, n);
        return true;
      });
      res.set_header("Content-Encoding", "gzip");
      res.set_content(body, "application/octet-stream; charset=utf-8");
    });
    server_.Get("/image", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      // A binary body under image/png, which fetch_page reports as a non-text resource.
      res.set_content(std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png");
    });
    server_.Get("/latin", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      // The title and body bytes are ISO-8859-1, so the result must show them re-encoded as UTF-8.
      res.set_content(
          "<html><head><title>Caf\xe9</title></head><body><p>Cr\xe8me br\xfbl\xe9"
          "e</p></body></html>",
          "text/html; charset=ISO-8859-1");
    });
    server_.Get("/deep", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      res.set_content(deep_page(), "text/html");
    });
    server_.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
      count(req);
      std::unique_lock lock(slow_mutex_);
      // Blocks until TearDown sets released_, well past the client's one-second time-out.
      slow_cv_.wait(lock, [this] { return released_; });
      res.set_content("late", "text/plain");
    });
    // Binding first gives the port before the listener thread starts. The spin below waits until
    // the server is running.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    {
      // The slow handler must be released before stop, or join would wait on a handler stuck on
      // the condition variable.
      std::lock_guard lock(slow_mutex_);
      released_ = true;
    }
    slow_cv_.notify_all();
    server_.stop();
    thread_.join();
    // Restores the default client factory so later tests do not reach the tapped client.
    set_page_client_factory(nullptr);
    _clear_page_cache();
    ToolProject::TearDown();
  }

  void count(const httplib::Request& req) {
    std::lock_guard lock(hits_mutex_);
    ++hits_[req.path];
  }
  int hits(const std::string& path) {
    std::lock_guard lock(hits_mutex_);
    return hits_[path];
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The page's header for a window of `n` characters from `start` of a view of `full` characters.
  std::string head(const std::string& u, const std::string& title, long long start, long long n,
                   long long full) const {
    // The total is the answer's Content-Length when one was seen, otherwise `full`. The window
    // note is left out when n covers the total. For example, start 2 and n 5 give "chars 2 to 6",
    // and n 0 gives an end equal to start.
    const long long total = length_ >= 0 ? length_.load() : full;
    std::string out = "URL: " + u + "\nTitle: " + title + "\n";
    if (n < total)
      out += "Returning chars " + std::to_string(start) + " to " +
             std::to_string(n ? start + n - 1 : start) + " from " + std::to_string(total) +
             " total available\n";
    return out + "\n";
  }
  // The expected text reads the answer's Content-Length, so it is built after the call.
  void expect_page(const std::string& out, const std::string& u, const std::string& title,
                   long long start, long long n, long long full, const std::string& content) {
    EXPECT_EQ(out, head(u, title, start, n, full) + content);
  }
  bool logged(const std::string& line) const {
    // True when the captured tool log holds exactly this line.
    const auto lines = logs();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex hits_mutex_;
  std::map<std::string, int> hits_;
  std::string accept_;
  // Written by TappedClient on each answer's head and read by head(). -1 means no Content-Length
  // was seen.
  std::atomic<long long> length_{-1};
  std::mutex slow_mutex_;
  std::condition_variable slow_cv_;
  bool released_ = false;
};

const std::string kMarkdown = "# Hello\n\nSome **bold** text.";

TEST_F(FetchPage, MarkdownViewThenCachedWindowsAndRawView) {
  const std::string u = url("/page");
  // The first call downloads and converts. The logged call line shows the default window of 10000
  // characters.
  expect_page(fetch_page(u), u, "Fixture & Co", 0, 28, 28, kMarkdown);
  EXPECT_EQ(accept_, ACCEPT_HEADER);
  EXPECT_TRUE(
      logged("info [TOOL] fetch_page(" + u + ", raw=False, start_index=0, num_chars=10000)"));

  // Later windows and the raw view come from the cache, with the total fixed at the download.
  expect_page(fetch_page(u, false, 2, 5), u, "Fixture & Co", 2, 5, 28, "Hello");
  expect_page(fetch_page(u, true, 0, 15), u, "Fixture & Co", 0, 15, 28, "<!DOCTYPE html>");
  // One hit shows that the two later calls were served from the cache.
  EXPECT_EQ(hits("/page"), 1);
}

TEST_F(FetchPage, RawFirstThenMarkdownConvertsWithoutARequest) {
  const std::string u = url("/page");
  const long long size = static_cast<long long>(std::string(kPage).size());
  expect_page(fetch_page(u, true), u, "Fixture & Co", 0, size, size, kPage);
  EXPECT_NE(accept_, ACCEPT_HEADER);  // raw requests send the client's own Accept
  expect_page(fetch_page(u, false, 0, 7), u, "Fixture & Co", 0, 7, size, "# Hello");
  // num_chars 0 returns the rest of the view from start 9, which is 19 characters, the end of
  // kMarkdown.
  expect_page(fetch_page(u, false, 9, 0), u, "Fixture & Co", 9, 19, size, "Some **bold** text.");
  EXPECT_EQ(hits("/page"), 1);
}

TEST_F(FetchPage, PageTheConverterRefusesIsServedAsText) {
  const std::string u = url("/deep");
  const long long size = static_cast<long long>(deep_page().size());
  // The conversion was refused, so the view is the raw markup and there is no title.
  expect_page(fetch_page(u, false, 0, 0), u, "", 0, size, size, deep_page());
  expect_page(fetch_page(u, false, 6, 5), u, "", 6, 5, size, "<div>");
  EXPECT_EQ(hits("/deep"), 1);  // the text was kept as the Markdown view
}

TEST_F(FetchPage, ErrorResultsAreNotCached) {
  const std::string missing = url("/missing");
  const std::string expected =
      "URL: " + missing + "\nTitle: \n\nERROR: HTTP error 404 while fetching the URL.";
  EXPECT_EQ(fetch_page(missing), expected);
  EXPECT_EQ(fetch_page(missing), expected);
  // Two hits, because the error answer was not stored and the second call asked again.
  EXPECT_EQ(hits("/missing"), 2);

  EXPECT_EQ(
      fetch_page(url("/image")),
      "URL: " + url("/image") + "\nTitle: \n\nERROR: Non-text resource; cannot display content.");
  // A blank URL is trimmed to empty and refused, and the header shows an empty URL.
  EXPECT_EQ(fetch_page("   "), "URL: \nTitle: \n\nERROR: Invalid or empty URL provided.");
}

TEST_F(FetchPage, RedirectIsAnsweredWithItsOwnBodyAndNotFollowed) {
  const std::string u = url("/moved");
  expect_page(fetch_page(u), u, "", 0, 14, 14, "Moved to /page");
  expect_page(fetch_page(u), u, "", 0, 14, 14, "Moved to /page");
  EXPECT_EQ(hits("/page"), 0);
  EXPECT_EQ(hits("/moved"), 2);  // a redirect's body is not kept
}

TEST_F(FetchPage, BodyOverTheCapIsCut) {
  const std::string u = url("/huge");
  // Asking just below the cap leaves only the three bytes before MAX_BYTES. Without a
  // Content-Length, the total is reported as unknown with a note that more data may exist.
  const std::string out = fetch_page(u, false, MAX_BYTES - 3, 10);
  EXPECT_EQ(out, "URL: " + u + "\nTitle: \n" + "Returning chars " + std::to_string(MAX_BYTES - 3) +
                     " to " + std::to_string(MAX_BYTES - 1) +
                     " from unknown total available; more data may exist\n\nzzz");
}

TEST_F(FetchPage, GzipLatin1AndSlowAnswers) {
  // The Content-Length is the compressed size, smaller than the text: no note.
  EXPECT_EQ(fetch_page(url("/gzip")),
            "URL: " + url("/gzip") + "\nTitle: \n\n" + std::string(5000, 'g'));
  // Confirms the tap saw the compressed length, not the 5000 characters of text.
  EXPECT_LT(length_, 5000);
  const std::string latin = fetch_page(url("/latin"));
  // The Markdown text is 12 characters, so the whole view fits one window.
  EXPECT_EQ(latin,
            head(url("/latin"), "Caf\xc3\xa9", 0, 12, 12) + "Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9\x65");
  EXPECT_EQ(
      fetch_page(url("/slow")),
      "URL: " + url("/slow") + "\nTitle: \n\nERROR: Timeout occurred while fetching the URL.");
}

TEST_F(FetchPage, RefusedTargetsAreNetworkErrors) {
  const char* const targets[] = {"http://169.254.169.254/latest/meta-data/",
                                 "http://[::ffff:169.254.169.254]/", "http://[fe80::1]/",
                                 "file:///etc/passwd", "ftp://127.0.0.1/"};
  // Each target is reported only as the generic network error. The log keeps the cause, which is
  // checked below for the first target.
  for (const char* t : targets) {
    SCOPED_TRACE(t);
    EXPECT_EQ(fetch_page(t),
              std::string("URL: ") + t +
                  "\nTitle: \n\nERROR: Network error occurred while fetching the URL.");
  }
  const auto lines = logs();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with(
               "warning Network error fetching http://169.254.169.254/latest/meta-data/:") &&
           l.find("refused") != std::string::npos;
  }));
  // Without a scheme the address is tried over https (the fixture speaks plain http).
  const std::string bare = "127.0.0.1:" + std::to_string(port_) + "/page";
  // Surrounding blanks are trimmed and https is prefixed in the reported URL. The plain-http
  // fixture cannot answer that, so the result is a network error.
  EXPECT_EQ(fetch_page(" " + bare + " "),
            "URL: https://" + bare +
                "\nTitle: \n\nERROR: Network error occurred while fetching the URL.");
}

TEST_F(FetchPage, ToolTableBindsArguments) {
  const Tool& tool = *find_tool("fetch_page");
  // The tool runs synchronously, with its JSON arguments bound by name.
  EXPECT_FALSE(tool.is_async());
  const std::string u = url("/page");
  expect_page(tool.run_sync(Json{{"url", u}, {"num_chars", 7}}), u, "Fixture & Co", 0, 7, 28,
              "# Hello");
  EXPECT_EQ(tool.run_sync(Json::object()),
            "fetch_page() missing 1 required positional argument: 'url'");
  // A start_index that is not an integer comes back as a failure message naming the bad literal.
  EXPECT_EQ(tool.run_sync(Json{{"url", u}, {"start_index", "x"}}),
            "Error: fetch_page failed: invalid literal for int() with base 10: 'x'");
}

TEST_F(FetchPage, UntrustedCertificateIsANetworkError) {
  const std::string key = (base_ / "key.pem").string(), cert = (base_ / "cert.pem").string();
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  httplib::SSLServer tls(cert.c_str(), key.c_str());
  ASSERT_TRUE(tls.is_valid());
  tls.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secret", "text/plain");
  });
  const int port = tls.bind_to_any_port("127.0.0.1");
  std::thread t([&] { tls.listen_after_bind(); });
  while (!tls.is_running()) std::this_thread::yield();
  const std::string u = "https://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(fetch_page(u),
            "URL: " + u + "\nTitle: \n\nERROR: Network error occurred while fetching the URL.");
  // Stopping the TLS server first lets its listener thread return, so join can finish.
  tls.stop();
  t.join();
}

}  // namespace
}  // namespace zemble::testing
