/*
 * Runs one streamed HTTP GET per call through libcurl's easy interface and feeds the caller's
 * ResponseSink as the headers and body arrive. get() checks the scheme, configures the handle and
 * points three callbacks at a Transfer record on its stack. on_header collects lowercased headers
 * and hands the final head to the sink at its blank line, on_body forwards each body piece, and
 * on_open_socket vets every connect address with is_refused_address. The callbacks record in
 * Transfer why a transfer ended, either the sink stopped it or an address was refused. After
 * easy_perform, get() reads those flags to decide between returning quietly and throwing.
 */
#include "zemble/support/page_download.hpp"

#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "zemble/support/curl_api.hpp"

// The address check sits in curl's open-socket hook: it sees the very address each connection
// attempt uses (after resolution, for every happy-eyeballs attempt), so a name that resolves to a
// harmless address when checked and a metadata address when used cannot slip through.

namespace zemble::web {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { http::curl_api().easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { http::curl_api().slist_free_all(s); }
};

bool allowed_scheme(std::string_view url) {
  return url.size() >= 7 && (::strncasecmp(url.data(), "http://", 7) == 0 ||
                             (url.size() >= 8 && ::strncasecmp(url.data(), "https://", 8) == 0));
}

// The address without query or fragment, for messages.
std::string safe_url(std::string_view url) {
  // With no '?' or '#', find_first_of returns npos and substr keeps the whole address.
  return std::string(url.substr(0, url.find_first_of("?#")));
}

// Strips only spaces and tabs in front, but also CR and LF behind, because header lines arrive
// with their CRLF ending still attached.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Per-call state shared by the three callbacks through their user pointer. It lives on get()'s
// stack, so it only has to outlast easy_perform.
struct Transfer {
  CURL* curl = nullptr;
  ResponseSink* sink = nullptr;
  Headers headers;
  bool head_done = false;
  bool stopped = false;  // the sink ended the transfer
  bool refused = false;  // the open-socket hook refused an address
};

bool interim(long status) { return status >= 100 && status < 200; }

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->head_done) return len;  // trailers
  std::string_view line(data, len);
  // A status line starts a new header block, so headers collected for an interim 1xx response are
  // dropped before the next response's headers arrive.
  if (line.starts_with("HTTP/")) {
    t->headers.clear();
  } else if (trim(line).empty()) {
    long status = 0;
    http::curl_api().easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (interim(status)) return len;
    t->head_done = true;
    if (!t->sink->on_head(static_cast<int>(status), t->headers)) {
      t->stopped = true;
      // Returning fewer bytes than given makes curl abort the transfer with a write error. The
      // stopped flag lets get() treat that abort as a normal end.
      return 0;
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(trim(line.substr(0, colon)));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    t->headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // As in on_header, returning 0 aborts the transfer, and the flag keeps that from being reported
  // as a failure.
  if (!t->sink->on_piece(std::string_view(data, size * n))) {
    t->stopped = true;
    return 0;
  }
  return size * n;
}

// curl calls this for each connection attempt with the resolved address. Returning CURL_SOCKET_BAD
// fails that attempt, and refused records why so get() can report it.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  if (is_refused_address(&address->addr)) {
    t->refused = true;
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the socket from being inherited by processes exec'd from this program.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

class CurlPageClient : public PageClient {
 public:
  explicit CurlPageClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  void get(const std::string& url, const Headers* headers, ResponseSink& sink) override {
    const std::string what = "GET " + safe_url(url);
    if (!allowed_scheme(url))
      throw http::HttpError(what + " refused: only http and https are allowed");
    const http::CurlApi& api = http::curl_api();
    std::unique_ptr<CURL, CurlDeleter> curl(api.easy_init());
    if (!curl) throw http::HttpError("Could not start an HTTP transfer");
    CURL* c = curl.get();
    Transfer t;
    t.curl = c;
    t.sink = &sink;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    // Rounds the time-out up to whole seconds for the low-speed check: 1500 ms gives 2 s, and 1 ms
    // gives 1 s.
    const long seconds = static_cast<long>((timeout_.count() + 999) / 1000);

    api.easy_setopt(c, CURLOPT_URL, url.c_str());
    api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    api.easy_setopt(c, CURLOPT_PROXY, "");  // a proxy would connect where we cannot check
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout_.count()));
    // A wait for data: less than one byte per second for the whole time-out.
    api.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
    // An empty string enables every content coding curl supports, so pieces reach the sink already
    // decoded.
    api.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    api.easy_setopt(c, CURLOPT_USERAGENT, "zemble/" ZEMBLE_VERSION);
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
    api.easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    api.easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);

    curl_slist* raw = nullptr;  // curl's own "Accept: */*" goes out unless replaced
    if (headers)
      for (const auto& [name, value] : *headers)
        raw = api.slist_append(raw, (name + ": " + value).c_str());
    // Owned here so the list is freed only after easy_perform has used it. With no caller headers
    // the list stays null and no extra headers are set.
    std::unique_ptr<curl_slist, SlistDeleter> list(raw);
    api.easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

    const CURLcode rc = api.easy_perform(c);
    // The sink ended the transfer, so curl's resulting write error is expected and not reported.
    if (t.stopped) return;
    const std::string reason = error_buffer[0] ? error_buffer : api.easy_strerror(rc);
    // Checked before the time-out and generic cases, because curl itself sees only a failed
    // connect.
    if (rc != CURLE_OK && t.refused)
      throw http::HttpError(what + " refused: the address is link-local or cloud metadata");
    if (rc == CURLE_OPERATION_TIMEDOUT)
      throw http::HttpTimeoutError(what + " timed out: " + reason);
    if (rc != CURLE_OK) throw http::HttpError(what + " failed: " + reason);
    if (!t.head_done) {  // a response that ended before its blank line
      long status = 0;
      api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
      sink.on_head(static_cast<int>(status), t.headers);
    }
  }

 private:
  std::chrono::milliseconds timeout_;
};

// The bytes are in network order, so a[0] is the first octet of the dotted form.
bool refused_v4(const unsigned char* a) { return a[0] == 169 && a[1] == 254; }

}  // namespace

std::unique_ptr<PageClient> make_page_client(std::chrono::milliseconds timeout) {
  return std::make_unique<CurlPageClient>(timeout);
}

// IPv4-mapped IPv6 addresses are checked through their last four bytes, so the IPv4 rule applies
// to them too. Families other than IPv4 and IPv6 are never refused.
bool is_refused_address(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return refused_v4(reinterpret_cast<const unsigned char*>(&in->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    const unsigned char* a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return true;  // fe80::/10
    static constexpr unsigned char kMetadata[16] = {0xfd, 0x00, 0x0e, 0xc2, 0, 0, 0,    0,
                                                    0,    0,    0,    0,    0, 0, 0x02, 0x54};
    if (std::memcmp(a, kMetadata, 16) == 0) return true;
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(a, kMapped, 12) == 0) return refused_v4(a + 12);
    return false;
  }
  return false;
}

}  // namespace zemble::web
