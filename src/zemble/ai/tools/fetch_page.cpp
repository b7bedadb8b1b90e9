/*
 * Fetches one web page and hands back a window of its text, counted in code points. fetch_page
 * trims the address and looks in a process-wide cache first. On a miss it opens a client (the test
 * factory's or the default one) and downloads through CapSink, which stops at MAX_BYTES. It then
 * parses Content-Type, decodes the bytes with fallback charsets and, for HTML, pulls out the title
 * and builds a Markdown view before caching the entry. serve assembles the reply from
 * _slice_content, _maybe_build_note_line and _format_output. The cache and the factory each have
 * their own mutex, and no lock is held during a download, so two calls for one address may both
 * download and the later cache_put wins.
 */
#include "zemble/ai/tools/fetch_page.hpp"

#include <fmt/format.h>
#include <strings.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "zemble/ai/tools/tool_support.hpp"
#include "zemble/logger.hpp"
#include "zemble/support/charset.hpp"
#include "zemble/support/html_markdown.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/support/task.hpp"
#include "zemble/utils.hpp"

// The page text a download brings is data for the model to read: nothing in it is interpreted
// here beyond decoding, the title and the Markdown view, and it never changes what a tool may do.

namespace zemble::ai::tools {

// The q-values rank Markdown first, then plain text, then HTML, with anything else last.
const char* const ACCEPT_HEADER =
    "text/markdown, text/x-markdown;q=0.9, text/plain;q=0.8, text/html;q=0.7, */*;q=0.5";

namespace {

// Each byte is cast to unsigned char first because std::tolower of a negative char value is
// undefined.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An empty needle yields npos, not `from`, unlike std::string_view::find. The loop bound keeps
// each strncasecmp comparison inside `hay`.
std::size_t find_nocase(std::string_view hay, std::string_view needle, std::size_t from) {
  if (needle.empty() || hay.size() < needle.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= hay.size(); ++i)
    if (::strncasecmp(hay.data() + i, needle.data(), needle.size()) == 0) return i;
  return std::string_view::npos;
}

// Byte offset of code point `n` of valid UTF-8 `s` (its size when `n` is past the end).
std::size_t cp_offset(std::string_view s, long long n) {
  // Worked example: "aéb" is bytes 61 C3 A9 62. With n=2, 'a' drops n to 1 and C3 drops it to 0; i
  // steps past A9 and returns 3, the offset of 'b'. An n of 0 or less returns 0.
  std::size_t i = 0;
  for (; i < s.size() && n > 0; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && --n == 0) {
      ++i;
      while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
      return i;
    }
  return i;
}

// Saturates rather than converting an out-of-range long double, which would be undefined
// behaviour.
long long clamp_ll(long double v) {
  if (v >= static_cast<long double>(LLONG_MAX)) return LLONG_MAX;
  if (v <= static_cast<long double>(LLONG_MIN)) return LLONG_MIN;
  return static_cast<long long>(v);
}

// int(value) of a call argument: null counts as 0, fractions are cut toward zero, numeric text
// is parsed. Throws std::invalid_argument otherwise.
long long to_int(const Json& v) {
  // The unsigned case needs its own branch because is_number_integer is also true for unsigned
  // values. An unsigned value above LLONG_MAX saturates at LLONG_MAX.
  if (v.is_null()) return 0;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<long long>();
  if (v.is_number_unsigned())
    return clamp_ll(static_cast<long double>(v.get<unsigned long long>()));
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d))
      throw std::invalid_argument("cannot convert float " + py::format_float(d) + " to integer");
    return clamp_ll(std::trunc(static_cast<long double>(d)));
  }
  // Text takes surrounding whitespace, an optional sign, and digits with single underscores
  // between them. "1_000" gives 1000; "1__0", "_1", "+" and "" all throw. Magnitudes past the long
  // long range saturate.
  if (v.is_string()) {
    const std::string raw = v.get<std::string>();
    const std::string s = py::strip(raw);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long double value = 0;
    bool digit = false, ok = i < s.size();
    for (; i < s.size() && ok; ++i) {
      if (std::isdigit(static_cast<unsigned char>(s[i]))) {
        value = value * 10 + (s[i] - '0');
        digit = true;
      } else if (!(s[i] == '_' && digit && i + 1 < s.size() &&
                   std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
        ok = false;
      }
    }
    if (!ok || !digit)
      throw std::invalid_argument("invalid literal for int() with base 10: " + py::repr(raw));
    return clamp_ll(negative ? -value : value);
  }
  // Only arrays and non-text, non-number values get here; the message says "list" for an array and
  // "dict" for anything else.
  throw std::invalid_argument(
      fmt::format("int() argument must be a string, a bytes-like object or a real number, not '{}'",
                  v.is_array() ? "list" : "dict"));
}

// Collects one response for _download_with_cap.
class CapSink : public web::ResponseSink {
 public:
  // The first header of each name wins, matched case-insensitively. Content-Length goes through
  // to_int, so a value it cannot parse just leaves remote_total unset. Returning false for a
  // status of 400 or more is how the body goes unread.
  bool on_head(int status, const web::Headers& headers) override {
    result.status_code = status;
    for (const auto& [name, value] : headers) {
      if (!content_type && ::strcasecmp(name.c_str(), "content-type") == 0) content_type = value;
      if (!content_length && ::strcasecmp(name.c_str(), "content-length") == 0)
        content_length = value;
    }
    result.content_type_header = content_type;
    if (content_length && !content_length->empty()) {
      try {
        result.remote_total = to_int(Json(*content_length));
      } catch (const std::invalid_argument&) {
      }
    }
    return status < 400;
  }
  // The body never grows past MAX_BYTES. For example, with 10 bytes of room left and a 100-byte
  // piece, 10 bytes are kept, cut is set, and false stops the download.
  bool on_piece(std::string_view piece) override {
    if (piece.empty()) return true;
    if (body.size() + piece.size() > MAX_BYTES) {
      body.append(piece.substr(0, MAX_BYTES - body.size()));
      cut = true;
      return false;
    }
    body.append(piece);
    return true;
  }

  DownloadResult result;
  std::optional<std::string> content_type, content_length;
  std::string body;
  bool cut = false;
};

// --- the page cache: every operation under one lock, never across a download ---

struct CacheEntry {
  // Both views are shared pointers, so copying an entry out of the cache under the lock does not
  // copy megabytes of text. markdown stays null until a non-raw request on an HTML page builds it.
  std::shared_ptr<const std::string> text;
  std::shared_ptr<const std::string> markdown;
  std::string title;
  std::optional<long long> remote_total;
  bool truncated = false;
};

std::mutex g_cache_mutex;
std::unordered_map<std::string, CacheEntry> g_cache;

std::optional<CacheEntry> cache_get(const std::string& url) {
  std::lock_guard lock(g_cache_mutex);
  auto it = g_cache.find(url);
  if (it == g_cache.end()) return std::nullopt;
  return it->second;
}

// An existing Markdown view survives a fresh entry that has none. A raw download finishing after a
// non-raw one therefore does not drop the view.
void cache_put(const std::string& url, const CacheEntry& fresh) {
  std::lock_guard lock(g_cache_mutex);
  CacheEntry& e = g_cache[url];
  e.text = fresh.text;
  e.title = fresh.title;
  e.truncated = fresh.truncated;
  if (fresh.markdown) e.markdown = fresh.markdown;
  e.remote_total = fresh.remote_total;
}

// Only an entry that is still present is updated; after _clear_page_cache the view is simply not
// stored.
void cache_set_markdown(const std::string& url, std::shared_ptr<const std::string> markdown) {
  std::lock_guard lock(g_cache_mutex);
  if (auto it = g_cache.find(url); it != g_cache.end()) it->second.markdown = std::move(markdown);
}

std::mutex g_factory_mutex;
std::function<std::unique_ptr<web::PageClient>()> g_factory;

// The factory is called while g_factory_mutex is held, so factory calls never overlap. The default
// timeout turns 120.0 seconds into 120000 ms.
std::unique_ptr<web::PageClient> open_client() {
  std::lock_guard lock(g_factory_mutex);
  if (g_factory) return g_factory();
  return web::make_page_client(
      std::chrono::milliseconds(static_cast<long long>(DEFAULT_TIMEOUT * 1000)));
}

// The Markdown of a page; on any converter failure the text itself.
std::shared_ptr<const std::string> to_markdown(const std::string& text) {
  try {
    return std::make_shared<const std::string>(web::html_to_markdown(text));
  } catch (const std::exception&) {
    return std::make_shared<const std::string>(text);
  }
}

// Slicing runs first, so a non-integer start_index or num_chars throws before any note is built.
// The full length passed on is the code-point count of the view being served.
std::string serve(const std::string& url, const std::string& title, std::string_view content,
                  const Json& start_index, const Json& num_chars,
                  std::optional<long long> remote_total, bool truncated) {
  const std::string window = _slice_content(content, start_index, num_chars);
  const auto note = _maybe_build_note_line(
      start_index, window, static_cast<long long>(py::cp_len(content)), remote_total, truncated);
  return _format_output(url, title, window, note);
}

}  // namespace

// Truncation is also reported when Content-Length exceeds the bytes kept, for example when a
// connection closes early. For a status of 400 or more, content_bytes stays null.
DownloadResult _download_with_cap(web::PageClient& client, const std::string& url,
                                  const web::Headers* headers) {
  CapSink sink;
  client.get(url, headers, sink);
  DownloadResult r = std::move(sink.result);
  if (r.status_code >= 400) return r;
  r.truncated_by_cap =
      sink.cut || (r.remote_total && *r.remote_total > static_cast<long long>(sink.body.size()));
  r.content_bytes = std::move(sink.body);
  return r;
}

// Looping while start <= size also visits the segment after a trailing ';', and empty parts are
// dropped. For example, 'Text/HTML; Charset="UTF-8"' gives ("text/html", "utf-8"). Only the first
// charset parameter counts, and double quotes are stripped before single ones.
TextPair _parse_content_type(const std::optional<std::string>& ct_header) {
  if (!ct_header || ct_header->empty()) return {};
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= ct_header->size()) {
    const std::size_t end = std::min(ct_header->find(';', start), ct_header->size());
    std::string part = py::strip(std::string_view(*ct_header).substr(start, end - start));
    if (!part.empty()) parts.push_back(std::move(part));
    start = end + 1;
  }
  if (parts.empty()) return {};
  TextPair out{lower_ascii(parts[0]), std::nullopt};
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (!lower_ascii(parts[i]).starts_with("charset=")) continue;
    std::string_view v = std::string_view(parts[i]).substr(parts[i].find('=') + 1);
    std::string value = py::strip(v);
    v = value;
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    while (!v.empty() && v.front() == '\'') v.remove_prefix(1);
    while (!v.empty() && v.back() == '\'') v.remove_suffix(1);
    out.second = lower_ascii(v);
    break;
  }
  return out;
}

// A charset that fails to decode falls through to the next candidate. If all of them fail, both
// halves come back null and fetch_page reports a decode failure.
TextPair _decode_bytes(std::string_view data, const std::optional<std::string>& preferred_charset) {
  std::vector<std::string> candidates;
  if (preferred_charset && !preferred_charset->empty()) candidates.push_back(*preferred_charset);
  candidates.push_back("utf-8");
  candidates.push_back("latin-1");
  for (const auto& name : candidates)
    if (auto text = web::decode_strict(data, name)) return {std::move(*text), name};
  return {};
}

bool _looks_like_html(const std::optional<std::string_view>& text) {
  if (!text || text->empty()) return false;
  // 2048 code points are turned into a byte offset so the sniffed prefix never splits a multibyte
  // character.
  const std::string head = lower_ascii(text->substr(0, cp_offset(*text, 2048)));
  return head.find("<html") != std::string::npos || head.find("<!doctype") != std::string::npos;
}

// The search for '>' starts after "<title", so attributes on the tag are skipped. Any exception,
// including one from unescaping, yields an empty title.
std::string _extract_title_from_html(std::string_view html_text) {
  try {
    const std::size_t open = find_nocase(html_text, "<title", 0);
    if (open == std::string_view::npos) return "";
    const std::size_t gt = html_text.find('>', open + 6);
    if (gt == std::string_view::npos) return "";
    const std::size_t close = find_nocase(html_text, "</title>", gt + 1);
    if (close == std::string_view::npos) return "";
    return web::html_unescape(py::strip(html_text.substr(gt + 1, close - gt - 1)));
  } catch (...) {
    return "";
  }
}

std::string _normalize_url(const Json& url) {
  if (!url.is_string()) return "";
  std::string s = py::strip(url.get<std::string>());
  if (s.empty()) return "";
  std::size_t i = 0;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (alpha(s[0])) {
    i = 1;
    while (i < s.size() && (alpha(s[i]) || (s[i] >= '0' && s[i] <= '9') || s[i] == '+' ||
                            s[i] == '.' || s[i] == '-'))
      ++i;
    if (s.compare(i, 3, "://") == 0) return s;
  }
  return "https://" + s;
}

// Negative arguments count as 0, and a count of 0 means the rest of the content. For example,
// "héllo" with start 1 and count 2 gives "él": the offset of code point 1, then the first 3 bytes
// of "éllo".
std::string _slice_content(std::string_view content, const Json& start_index,
                           const Json& num_chars) {
  const long long start = std::max(0LL, to_int(start_index));
  const long long count = std::max(0LL, to_int(num_chars));
  const std::size_t from = cp_offset(content, start);
  if (from >= content.size()) return "";
  const std::string_view rest = content.substr(from);
  if (count == 0) return std::string(rest);
  return std::string(rest.substr(0, cp_offset(rest, count)));
}

// An empty-text or unparsable start_index counts as 0 here instead of throwing. serve has already
// rejected bad values through _slice_content. The end is inclusive: start 0 with 10000 characters
// reads "chars 0 to 9999".
std::optional<std::string> _maybe_build_note_line(const Json& start_index,
                                                  std::string_view slice_text,
                                                  long long full_representation_len,
                                                  std::optional<long long> remote_total,
                                                  bool truncated_by_cap) {
  long long start = 0;
  try {
    if (!(start_index.is_string() && start_index.get<std::string>().empty()))
      start = std::max(0LL, to_int(start_index));
  } catch (const std::invalid_argument&) {
    start = 0;
  }
  const long long n = static_cast<long long>(py::cp_len(slice_text));
  const long long end = n > 0 ? start + n - 1 : start;
  // A known remote total takes precedence. The note appears only when the window is shorter than
  // that total, and the cap flag is then ignored.
  if (remote_total) {
    if (n < *remote_total)
      return fmt::format("Returning chars {} to {} from {} total available", start, end,
                         *remote_total);
    return std::nullopt;
  }
  if (truncated_by_cap)
    return fmt::format("Returning chars {} to {} from unknown total available; more data may exist",
                       start, end);
  if (n < full_representation_len)
    return fmt::format("Returning chars {} to {} from {} total available", start, end,
                       full_representation_len);
  return std::nullopt;
}

// The extra 64 bytes reserve room for the labels and a typical note line.
std::string _format_output(std::string_view url, std::string_view title, std::string_view content,
                           const std::optional<std::string>& note_line) {
  std::string out = "URL: ";
  out.reserve(url.size() + title.size() + content.size() + 64);
  out += url;
  out += "\nTitle: ";
  out += title;
  if (note_line && !note_line->empty()) {
    out += '\n';
    out += *note_line;
  }
  out += "\n\n";
  out += content;
  return out;
}

std::string _error_output(std::string_view url, std::string_view title, std::string_view message,
                          const std::optional<std::string>& note_line) {
  return _format_output(url, title, "ERROR: " + std::string(message), note_line);
}

std::string fetch_page(const Json& url_arg, const Json& raw_arg, const Json& start_index,
                       const Json& num_chars) {
  logger::root_log()->info("[TOOL] fetch_page({}, raw={}, start_index={}, num_chars={})",
                           plain_text(url_arg), plain_text(raw_arg), plain_text(start_index),
                           plain_text(num_chars));
  // The Json arguments are logged as given, before any checking, so invalid values appear in the
  // log too.
  const bool raw = py::truthy(raw_arg);
  const std::string url = _normalize_url(url_arg);
  if (url.empty()) return _error_output("", "", "Invalid or empty URL provided.");

  // A raw request is served from cached text and a non-raw one from cached Markdown. A non-raw
  // request for a non-HTML page has no Markdown, so it reaches the branch below, which serves the
  // text unchanged.
  const std::optional<CacheEntry> cached = cache_get(url);
  if (cached) {
    if (!raw && cached->markdown)
      return serve(url, cached->title, *cached->markdown, start_index, num_chars,
                   cached->remote_total, cached->truncated);
    if (raw && cached->text)
      return serve(url, cached->title, *cached->text, start_index, num_chars, cached->remote_total,
                   cached->truncated);
  }

  const web::Headers accept = {{"Accept", ACCEPT_HEADER}};
  DownloadResult d;
  try {
    if (cached && cached->text) {  // the text is here; only its Markdown view is missing
      std::shared_ptr<const std::string> content = cached->text;
      if (!raw && _looks_like_html(*cached->text)) {
        content = to_markdown(*cached->text);
        cache_set_markdown(url, content);
      }
      return serve(url, cached->title, *content, start_index, num_chars, cached->remote_total,
                   cached->truncated);
    }
    std::unique_ptr<web::PageClient> client = open_client();
    d = _download_with_cap(*client, url, raw ? nullptr : &accept);
  } catch (const Cancelled&) {
    throw;
  } catch (const http::HttpTimeoutError&) {
    return _error_output(url, "", "Timeout occurred while fetching the URL.");
  } catch (const http::HttpError& e) {
    logger::root_log()->warn("Network error fetching {}: {}", url, e.what());
    return _error_output(url, "", "Network error occurred while fetching the URL.");
  } catch (const std::exception& e) {
    logger::root_log()->error("Unexpected error fetching {}: {}", url, e.what());
    return _error_output(url, "", "Unexpected error occurred while fetching the URL.");
  }

  // An error status returns before any caching, so the next call tries the download again.
  if (d.status_code >= 400)
    return _error_output(url, "",
                         fmt::format("HTTP error {} while fetching the URL.", d.status_code));
  if (!d.content_bytes) return _error_output(url, "", "No data received from the URL.");
  const auto [mime, charset] = _parse_content_type(d.content_type_header);
  // A non-text type is refused only when no charset was declared; a missing Content-Type goes on
  // to decoding.
  if (mime && !mime->empty() && !utils::is_text_mime(*mime) && (!charset || charset->empty()))
    return _error_output(url, "", "Non-text resource; cannot display content.");
  auto [decoded, used] = _decode_bytes(*d.content_bytes, charset);
  if (!decoded) return _error_output(url, "", "Failed to decode content as text.");
  d.content_bytes.reset();  // up to MAX_BYTES we no longer need

  // The page counts as HTML when declared as text/html or when its start looks like HTML.
  const bool html = (mime && *mime == "text/html") || _looks_like_html(*decoded);
  CacheEntry entry;
  entry.title = html ? _extract_title_from_html(*decoded) : "";
  entry.text = std::make_shared<const std::string>(std::move(*decoded));
  entry.truncated = d.truncated_by_cap;
  std::shared_ptr<const std::string> content = entry.text;
  if (!raw && html) {
    entry.markdown = to_markdown(*entry.text);
    content = entry.markdown;
  }
  // Without Content-Length, an untruncated page records the code-point length of the served view.
  // A truncated one leaves the total null, so the note says the total is unknown.
  if (d.remote_total)
    entry.remote_total = d.remote_total;
  else if (!entry.truncated)
    entry.remote_total = static_cast<long long>(py::cp_len(*content));
  // A redirect's own body answers this call only: the address may lead elsewhere next time.
  if (d.status_code < 300 || d.status_code >= 400) cache_put(url, entry);
  return serve(url, entry.title, *content, start_index, num_chars, entry.remote_total,
               entry.truncated);
}

// The swap happens under the lock that open_client also takes, so each download sees either the
// old factory or the new one.
void set_page_client_factory(std::function<std::unique_ptr<web::PageClient>()> factory) {
  std::lock_guard lock(g_factory_mutex);
  g_factory = std::move(factory);
}

// Entries already copied out by cache_get stay valid because they hold their own shared pointers
// to the text.
void _clear_page_cache() {
  std::lock_guard lock(g_cache_mutex);
  g_cache.clear();
}

}  // namespace zemble::ai::tools
