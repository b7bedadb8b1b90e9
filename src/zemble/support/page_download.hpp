#pragma once
// Streamed GET of web pages for the model: the body arrives in pieces and the reader may stop at
// any point, so a capped download never holds more than the cap. Only http and https; TLS
// certificates verified; redirects not followed; no proxy; every address the transfer connects to
// is checked, so link-local and cloud-metadata addresses are refused whatever the name resolves
// to at connect time. Blocking: call from a worker thread.
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "zemble/support/http.hpp"

namespace zemble::web {

using Headers = http::Headers;

// Receives one response as it arrives.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // Status and headers of the response; false ends the transfer without reading the body.
  virtual bool on_head(int status, const Headers& headers) = 0;
  // One piece of the body with content codings (gzip...) undone; false ends the transfer.
  virtual bool on_piece(std::string_view piece) = 0;
};

// A client for page downloads, opened by its user and closed when destroyed.
class PageClient {
 public:
  virtual ~PageClient() = default;
  // One GET of `url`. `headers` (null: none) replace the client's defaults of the same name.
  // Ending the transfer from the sink is not an error. Throws http::HttpTimeoutError when
  // connecting or any wait for data outlasts the time-out, http::HttpError for every other
  // failure (refused scheme or address, connection, TLS, protocol, decoding).
  virtual void get(const std::string& url, const Headers* headers, ResponseSink& sink) = 0;
};

// The libcurl client. `timeout` bounds connecting and each wait for data, not the whole transfer.
std::unique_ptr<PageClient> make_page_client(std::chrono::milliseconds timeout);

// True for addresses a page download must never reach: IPv4 link-local 169.254.0.0/16 (cloud
// metadata services live there), IPv6 link-local fe80::/10, the IPv6 metadata address
// fd00:ec2::254, and the same through IPv4-mapped IPv6.
bool is_refused_address(const sockaddr* address);

}  // namespace zemble::web
