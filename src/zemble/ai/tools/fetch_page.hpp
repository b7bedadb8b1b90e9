#pragma once
// The fetch_page tool: one web page as text or Markdown, a window of it at a time, from an
// in-process cache after the first successful download. The routines below the tool are public
// for tests.
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zemble/support/page_download.hpp"

namespace zemble::ai::tools {

using Json = nlohmann::ordered_json;

// The most body bytes one download keeps.
inline constexpr std::size_t MAX_BYTES = 5 * 1024 * 1024;
// Seconds allowed for connecting and for each wait for data.
inline constexpr double DEFAULT_TIMEOUT = 120.0;
// The Accept header of non-raw requests.
extern const char* const ACCEPT_HEADER;

// The page at `url` (a scheme-less address gets "https://"): "URL: {url}\nTitle: {title}\n", an
// optional note line on the window's place in the whole, a blank line, then the window of
// `num_chars` characters from `start_index` (code points) of the Markdown view (HTML, unless
// `raw`) or the decoded text. Failures come back as "ERROR: ..." results. Throws only
// std::invalid_argument when `start_index`/`num_chars` are not integers.
// Blocking: the tool runner calls it on a worker thread; any number may run at once.
std::string fetch_page(const Json& url, const Json& raw = false, const Json& start_index = 0,
                       const Json& num_chars = 10000);

// --- the routines below the tool ---

struct DownloadResult {
  std::optional<std::string> content_bytes;        // null for a status of 400 or more
  std::optional<std::string> content_type_header;  // null without the header
  int status_code = 0;
  std::optional<long long> remote_total;  // Content-Length, when it is an integer
  bool truncated_by_cap = false;
};

// One GET through `client` (redirects not followed), keeping at most MAX_BYTES body bytes; the
// body of a status of 400 or more is not read. The client's errors pass unchanged.
DownloadResult _download_with_cap(web::PageClient& client, const std::string& url,
                                  const web::Headers* headers);

using TextPair = std::pair<std::optional<std::string>, std::optional<std::string>>;
// (mime type, charset), each lower-cased or null.
TextPair _parse_content_type(const std::optional<std::string>& ct_header);
// (text, charset that decoded it): the preferred charset, then "utf-8", then "latin-1".
TextPair _decode_bytes(std::string_view data, const std::optional<std::string>& preferred_charset);
// True when the first 2048 characters hold "<html" or "<!doctype" (any case).
bool _looks_like_html(const std::optional<std::string_view>& text);
// The first <title> element's text, trimmed, references decoded; "" when there is none.
std::string _extract_title_from_html(std::string_view html_text);
// The trimmed address, "https://" prepended when it has no scheme; "" for a non-text or blank one.
std::string _normalize_url(const Json& url);
// The window of `content` (code points). Throws std::invalid_argument for a non-integer argument.
std::string _slice_content(std::string_view content, const Json& start_index,
                           const Json& num_chars);
// The note on where the window lies in the whole, or null when the window is the whole.
std::optional<std::string> _maybe_build_note_line(const Json& start_index,
                                                  std::string_view slice_text,
                                                  long long full_representation_len,
                                                  std::optional<long long> remote_total,
                                                  bool truncated_by_cap);
std::string _format_output(std::string_view url, std::string_view title, std::string_view content,
                           const std::optional<std::string>& note_line = std::nullopt);
std::string _error_output(std::string_view url, std::string_view title, std::string_view message,
                          const std::optional<std::string>& note_line = std::nullopt);

// Test seams: the client each download opens (null restores the real one with DEFAULT_TIMEOUT),
// and emptying the page cache.
void set_page_client_factory(std::function<std::unique_ptr<web::PageClient>()> factory);
void _clear_page_cache();

}  // namespace zemble::ai::tools
