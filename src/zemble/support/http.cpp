/*
 * Implements the HTTP transport on a libcurl that is loaded at run time with dlopen, plus request
 * and response helpers. curl_api binds the needed libcurl functions once per process and keeps
 * either the function table or the failure message. CurlClient::perform then sets up one easy
 * handle per call and gathers headers and body through callbacks. It turns curl result codes into
 * Cancelled, HttpTimeoutError or HttpError. default_client holds one process-wide client under a
 * mutex, and send runs perform on a worker so a coroutine can await it.
 */
#include "zemble/support/http.hpp"

#include "zemble/support/curl_api.hpp"
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace zemble::http {
namespace {

// Stores the looked-up symbol in `slot`; a name that is absent is appended comma-separated to
// `missing`, so every absent symbol is reported at once, e.g. "curl_easy_init, curl_slist_append".
template <class F>
void bind_symbol(void* lib, const char* name, F& slot, std::string& missing) {
  slot = reinterpret_cast<F>(::dlsym(lib, name));
  if (!slot) missing += std::string(missing.empty() ? "" : ", ") + name;
}

}  // namespace

const CurlApi& curl_api() {
  static const CurlApi* api = nullptr;
  static std::string failure;
  static std::once_flag once;
  // call_once runs the load at most once even with concurrent callers. When it returns early,
  // `api` stays null and `failure` keeps the reason, so each later call throws that same message
  // without retrying.
  std::call_once(once, [] {
    // RTLD_NOW resolves symbols at load time, so an incomplete library fails here rather than in
    // the middle of a transfer.
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = ::dlerror();
      failure = std::string("Could not load libcurl: ") + (why ? why : "unknown reason");
      return;
    }
    // Static so the table outlives the lambda. It is published through `api` only after every
    // symbol is bound and global init succeeds.
    static CurlApi loaded;
    std::string missing;
    bind_symbol(lib, "curl_global_init", loaded.global_init, missing);
    bind_symbol(lib, "curl_easy_init", loaded.easy_init, missing);
    bind_symbol(lib, "curl_easy_setopt", loaded.easy_setopt, missing);
    bind_symbol(lib, "curl_easy_perform", loaded.easy_perform, missing);
    bind_symbol(lib, "curl_easy_getinfo", loaded.easy_getinfo, missing);
    bind_symbol(lib, "curl_easy_cleanup", loaded.easy_cleanup, missing);
    bind_symbol(lib, "curl_easy_strerror", loaded.easy_strerror, missing);
    bind_symbol(lib, "curl_slist_append", loaded.slist_append, missing);
    bind_symbol(lib, "curl_slist_free_all", loaded.slist_free_all, missing);
    if (!missing.empty()) {
      failure = "Could not load libcurl: it lacks " + missing;
      return;
    }
    if (loaded.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      failure = "Could not initialise libcurl";
      return;
    }
    api = &loaded;
  });
  if (!api) throw HttpError(failure);
  return *api;
}

namespace {

const CurlApi& curl() { return curl_api(); }

// Both deleters go through curl(), which only returns once loading has succeeded, as it must have
// for a handle or list to exist.
struct CurlDeleter {
  void operator()(CURL* c) const { curl().easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl().slist_free_all(s); }
};

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Header lines arrive ending in "\r\n", hence CR and LF are also stripped at the back: "
// text/html\r\n" becomes "text/html".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Only these schemes ever reach the transport.
bool allowed_scheme(std::string_view url) {
  const std::string l = lower(url.substr(0, 8));
  return l.starts_with("http://") || l.starts_with("https://");
}

// The address without its query, for messages (queries may carry keys).
std::string safe_url(std::string_view url) {
  return std::string(url.substr(0, url.find_first_of("?#")));
}

// Returning any count other than size * n makes curl abort the transfer, so every chunk is taken
// whole.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* headers = static_cast<Headers*>(user);
  std::string_view line(data, size * n);
  // A status line starts each response, so only the final response's headers survive. The blank
  // line ending the headers has no colon and is skipped.
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new response (after a redirect or a 100 Continue)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    headers->emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return size * n;
}

// A nonzero return makes curl abort with CURLE_ABORTED_BY_CALLBACK; curl calls this periodically
// during the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

class CurlClient : public Client {
 public:
  Response perform(const Request& request, std::stop_token stop) override {
    if (!allowed_scheme(request.url))
      throw HttpError("Refused address " + safe_url(request.url) + ": only http and https are allowed");
    if (stop.stop_requested()) throw Cancelled();
    const CurlApi& api = curl();
    std::unique_ptr<CURL, CurlDeleter> handle(api.easy_init());
    if (!handle) throw HttpError("Could not start an HTTP transfer");
    CURL* c = handle.get();

    Response response;
    // Zeroed so that an empty first byte means curl left no detail (see `reason`).
    char error_buffer[CURL_ERROR_SIZE] = {0};
    api.easy_setopt(c, CURLOPT_URL, request.url.c_str());
    api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are limited to http and https too, so following a Location cannot switch to
    // another scheme.
    api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Avoids curl's signal use, since transfers run on worker threads.
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    api.easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
    // An empty string asks curl to offer every encoding it supports and to decode the body itself.
    api.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
    api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
    // Without this, on_progress is never called and `stop` would go unnoticed during the transfer.
    api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    api.easy_setopt(c, CURLOPT_XFERINFODATA, &stop);

    // The method is compared in lower case but sent as given: "PUT" goes out as a custom "PUT"
    // with the body, while "post" becomes a plain POST.
    const std::string method = lower(request.method);
    if (method == "head") {
      api.easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method != "get") {
      if (method != "post") api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      // curl does not copy POSTFIELDS, so request.body must stay alive until easy_perform returns.
      api.easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
    }

    curl_slist* raw = nullptr;
    bool has_type = false;
    for (const auto& [name, value] : request.headers) {
      raw = api.slist_append(raw, (name + ": " + value).c_str());
      has_type = has_type || lower(name) == "content-type";
    }
    // A body without a type of its own must not be announced as a form (curl's default).
    if (!has_type && method != "get" && method != "head") raw = api.slist_append(raw, "Content-Type:");
    std::unique_ptr<curl_slist, SlistDeleter> list(raw);
    if (list) api.easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

    const CURLcode rc = api.easy_perform(c);
    // An abort only counts as cancellation when a stop was actually requested; any other abort
    // falls through to HttpError.
    if (rc == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) throw Cancelled();
    const std::string what = request.method + " " + safe_url(request.url);
    const std::string reason = error_buffer[0] ? error_buffer : api.easy_strerror(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT) throw HttpTimeoutError(what + " timed out: " + reason);
    if (rc != CURLE_OK) throw HttpError(what + " failed: " + reason);

    long status = 0;
    // When redirects are followed, this is the status of the last response.
    api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    char* effective = nullptr;
    api.easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    response.url = effective ? effective : request.url;
    return response;
  }
};

std::mutex g_client_mutex;
std::shared_ptr<Client> g_client;

}  // namespace

// on_header already lowers names; lowering them again here also covers a Response built by hand,
// such as one from a FakeClient handler.
std::optional<std::string> Response::header(std::string_view name) const {
  const std::string key = lower(name);
  for (const auto& [n, v] : headers)
    if (lower(n) == key) return v;
  return std::nullopt;
}

Json Response::json() const {
  try {
    return Json::parse(body);
  } catch (const Json::parse_error& e) {
    // The parse error travels along as the nested cause.
    throw ZembleInvalidResponseError("The server's answer is not JSON (HTTP " + std::to_string(status) + ")",
                                     std::current_exception());
  }
}

std::shared_ptr<Client> make_curl_client() { return std::make_shared<CurlClient>(); }

// The request is recorded before the stop check, so cancelled requests still show in requests().
// The handler runs outside the lock.
Response FakeClient::perform(const Request& request, std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  if (stop.stop_requested()) throw Cancelled();
  return handler_(request);
}

std::vector<Request> FakeClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::shared_ptr<Client> default_client() {
  std::lock_guard lock(g_client_mutex);
  // Created lazily. libcurl itself is only loaded at the first perform.
  if (!g_client) g_client = make_curl_client();
  return g_client;
}

void set_default_client(std::shared_ptr<Client> client) {
  std::lock_guard lock(g_client_mutex);
  g_client = std::move(client);
}

Awaitable<Response> send(Request request, std::shared_ptr<Client> client) {
  if (!client) client = default_client();
  // The job is a named local: g++ 12 mishandles temporaries inside co_await expressions.
  auto shared = std::make_shared<const Request>(std::move(request));
  // The job captures the shared request and the client, so both outlive the coroutine frame for as
  // long as the worker runs the transfer.
  auto job = [shared, client](std::stop_token stop) { return client->perform(*shared, stop); };
  Response response = co_await run_in_worker(std::move(job));
  co_return response;
}

void raise_for_status(const Response& response, const std::string& what) {
  if (response.ok()) return;
  throw HttpStatusError(what + ": HTTP " + std::to_string(response.status), response.status, response.body);
}

void set_json_body(Request& request, const Json& body) {
  request.body = body.dump();
  request.headers.emplace_back("Content-Type", "application/json");
}

void set_form_body(Request& request, const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [k, v] : fields) {
    if (!body.empty()) body += '&';
    // {"q", "a b"} gives "q=a%20b": spaces become %20, not '+'.
    body += percent_encode(k) + '=' + percent_encode(v);
  }
  request.body = std::move(body);
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // The byte is taken as unsigned char, so UTF-8 bytes such as 0xC3 0xA9 encode as "%C3%A9": the
    // high nibble comes first, then the low one.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace zemble::http
