#pragma once
// The HTTP client: one request at a time per call, explicit time-outs, TLS verification always on,
// only http and https, redirects followed only when asked. The transport sits behind `Client` so
// tests can swap in `FakeClient`.
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zemble/exceptions.hpp"
#include "zemble/support/task.hpp"

namespace zemble::http {

using Json = nlohmann::ordered_json;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds timeout{60'000};  // whole transfer
  bool follow_redirects = false;
  int max_redirects = 5;
};

struct Response {
  int status = 0;
  Headers headers;  // names in lower case, in arrival order (last response when redirected)
  std::string body;
  std::string url;  // the address finally answered

  // First header named `name` (case-insensitive), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  bool ok() const { return status >= 200 && status < 300; }
  // The body as JSON; throws ZembleInvalidResponseError when it is not JSON.
  Json json() const;
};

// The transfer failed (connection, TLS, refused scheme...).
class HttpError : public ZembleError {
  using ZembleError::ZembleError;
};
// The transfer ran past its time-out.
class HttpTimeoutError : public ZembleTimeoutError {
  using ZembleTimeoutError::ZembleTimeoutError;
};
// The server answered with a status outside 2xx (see raise_for_status).
class HttpStatusError : public ZembleError {
 public:
  HttpStatusError(const std::string& message, int status, std::string body)
      : ZembleError(message), status_(status), body_(std::move(body)) {}
  int status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  int status_;
  std::string body_;
};

// The transport. perform() blocks; it runs on a worker thread and must honour `stop` (it then
// throws Cancelled). Implementations are thread-safe.
class Client {
 public:
  virtual ~Client() = default;
  virtual Response perform(const Request& request, std::stop_token stop) = 0;
};

// The real transport on libcurl.
std::shared_ptr<Client> make_curl_client();

// A scripted transport for tests: `handler` answers each request; requests are recorded.
class FakeClient : public Client {
 public:
  using Handler = std::function<Response(const Request&)>;
  explicit FakeClient(Handler handler) : handler_(std::move(handler)) {}
  Response perform(const Request& request, std::stop_token stop) override;
  std::vector<Request> requests() const;

 private:
  Handler handler_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

// The process-wide client (curl unless a test replaced it). Thread-safe.
std::shared_ptr<Client> default_client();
void set_default_client(std::shared_ptr<Client> client);

// Sends `request` from the loop: the transfer runs in a worker; cancelling the awaiting task
// aborts it. Uses default_client() when `client` is null. Throws like Client::perform.
Awaitable<Response> send(Request request, std::shared_ptr<Client> client = nullptr);

// Throws HttpStatusError ("<what>: HTTP <status>") unless the status is 2xx.
void raise_for_status(const Response& response, const std::string& what);

// Body helpers: set the body and its content type.
void set_json_body(Request& request, const Json& body);
void set_form_body(Request& request, const std::vector<std::pair<std::string, std::string>>& fields);

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~).
std::string percent_encode(std::string_view text);

}  // namespace zemble::http
