// The sign-in server module on cpp-httplib: a thin adapter from the C interface to httplib::Server.
#include "signin_server/signin_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Holds copies of the strings, so the caller's route array need not outlive create.
struct Route {
  std::string method;
  std::string pattern;
  zemble_signin_handler handler;
};

// The object behind the opaque pointer that the function table hands out and takes back.
struct Server {
  httplib::Server http;
  zemble_signin_config config{};
  std::vector<Route> routes;
};

// `impl` points at the httplib::Request, and the returned pointer lives as long as that request. A
// missing header gives "".
const char* header_of(const zemble_signin_request* self, const char* name) {
  const auto& req = *static_cast<const httplib::Request*>(self->impl);
  const auto found = req.headers.equal_range(name);
  return found.first == found.second ? "" : found.first->second.c_str();
}

// The bytes are copied into the body. `has_body` is refreshed so the caller sees the result; size
// 0 leaves it false.
void set_content_of(zemble_signin_response* self, const char* data, size_t size, const char* type) {
  auto& res = *static_cast<httplib::Response*>(self->impl);
  res.set_content(std::string(data, size), type);
  self->has_body = !res.body.empty();
}

// Borrows the request's strings, so the view is valid only during the callback.
zemble_signin_request request_view(const httplib::Request& req) {
  return {req.method.c_str(), req.target.c_str(), req.body.data(), req.body.size(), header_of, &req};
}

zemble_signin_response response_view(httplib::Response& res) {
  return {res.status, !res.body.empty(), set_content_of, &res};
}

// Calls `fn` with views of the exchange and copies the status it set back.
template <typename Fn>
auto with_views(const httplib::Request& req, httplib::Response& res, Fn fn) {
  const zemble_signin_request request = request_view(req);
  zemble_signin_response response = response_view(res);
  // The destructor copies the status back once `fn` returns, including when it throws.
  struct WriteBack {
    httplib::Response& res;
    zemble_signin_response& response;
    ~WriteBack() { res.status = response.status; }
  } write_back{res, response};
  return fn(&request, &response);
}

void* server_create(const zemble_signin_config* config) {
  // Owned by the caller until server_destroy deletes it.
  auto* s = new Server;
  s->config = *config;
  for (size_t i = 0; i < config->route_count; ++i)
    s->routes.push_back({config->routes[i].method, config->routes[i].pattern, config->routes[i].handler});
  httplib::Server& http = s->http;
  // A single worker thread, which is what makes the server serve one request at a time.
  http.new_task_queue = [] { return new httplib::ThreadPool(1); };
  // Address reuse only: no second listener may share the port (the library's default allows it).
  http.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http.set_payload_max_length(config->payload_max_length);
  http.set_read_timeout(std::chrono::seconds(config->read_timeout_seconds));
  http.set_write_timeout(std::chrono::seconds(config->write_timeout_seconds));
  http.set_keep_alive_max_count(config->keep_alive_max_count);
  void* user = config->user;
  if (config->log) {
    http.set_logger([user, log = config->log](const httplib::Request& req, const httplib::Response& res) {
      const zemble_signin_request request = request_view(req);
      // The logger gets a read-only view with no setter and a null impl, since the answer is
      // already sent.
      const zemble_signin_response response{res.status, !res.body.empty(), nullptr, nullptr};
      log(user, &request, &response);
    });
  }
  if (config->error) {
    http.set_error_handler([user, error = config->error](const httplib::Request& req, httplib::Response& res) {
      with_views(req, res, [&](auto* request, auto* response) { error(user, request, response); });
    });
  }
  if (config->pre_routing) {
    http.set_pre_routing_handler([user, pre = config->pre_routing](const httplib::Request& req, httplib::Response& res) {
      // Nonzero from the callback ends routing for this request.
      const bool handled = with_views(req, res, [&](auto* request, auto* response) { return pre(user, request, response); });
      return handled ? httplib::Server::HandlerResponse::Handled : httplib::Server::HandlerResponse::Unhandled;
    });
  }
  for (const Route& route : s->routes) {
    auto handler = [user, fn = route.handler](const httplib::Request& req, httplib::Response& res) {
      with_views(req, res, [&](auto* request, auto* response) { fn(user, request, response); });
    };
    // Only GET and POST are accepted. Any other method frees the partly built server and makes
    // create return null.
    if (route.method == "GET") http.Get(route.pattern, handler);
    else if (route.method == "POST") http.Post(route.pattern, handler);
    else {
      delete s;
      return nullptr;
    }
  }
  return s;
}

int server_bind(void* server, const char* host, int port) {
  httplib::Server& http = static_cast<Server*>(server)->http;
  // Port 0 asks the library for any free port and returns the one it chose.
  if (port == 0) return http.bind_to_any_port(host);
  return http.bind_to_port(host, port) ? port : -1;
}

int server_listen(void* server) { return static_cast<Server*>(server)->http.listen_after_bind() ? 1 : 0; }
void server_stop(void* server) { static_cast<Server*>(server)->http.stop(); }
void server_destroy(void* server) { delete static_cast<Server*>(server); }

// The fields follow the order declared in zemble_signin_server_api.
constexpr zemble_signin_server_api kApi{ZEMBLE_SIGNIN_SERVER_ABI, server_create, server_bind, server_listen, server_stop, server_destroy};

}  // namespace

// extern "C" and default visibility let a loader find the entry point by the unmangled name
// ZEMBLE_SIGNIN_SERVER_ENTRY.
extern "C" __attribute__((visibility("default"))) const zemble_signin_server_api* zemble_signin_server_entry(void) {
  return &kApi;
}
