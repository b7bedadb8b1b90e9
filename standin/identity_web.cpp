// The stand-in's identity web library, served where the login page loads the provider's library
// from, and the checks every request passes: the Host must name this server by a loopback name, and
// browser pages on loopback origins may call the identity and token services (the login page does).
#include <httplib.h>

#include <regex>

#include "routes.hpp"

namespace standin {

extern const char* const IDENTITY_SCRIPT;  // standin/web/identity.js, compiled in

namespace {

constexpr const char* kLibraryScript = "firebase-app-compat.js";

bool is_local_origin(const std::string& origin) {
  static const std::regex kLocal(R"(http://(localhost|127\.0\.0\.1)(:[0-9]{1,5})?)");
  return std::regex_match(origin, kLocal);
}

bool cross_origin_path(const std::string& path) {
  return path.rfind("/identity/", 0) == 0 || path.rfind("/securetoken/", 0) == 0;
}

}  // namespace

void register_request_guard(httplib::Server& server, const int& port) {
  server.set_pre_routing_handler([&port](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    const std::string suffix = ":" + std::to_string(port);
    if (host != "127.0.0.1" + suffix && host != "localhost" + suffix) {
      res.status = 403;
      res.set_content("Unknown host", "text/plain");
      return httplib::Server::HandlerResponse::Handled;
    }
    const std::string origin = req.get_header_value("Origin");
    if (origin.empty() || !cross_origin_path(req.path) || !is_local_origin(origin))
      return httplib::Server::HandlerResponse::Unhandled;
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Vary", "Origin");
    if (req.method != "OPTIONS") return httplib::Server::HandlerResponse::Unhandled;
    res.set_header("Access-Control-Allow-Methods", "POST");
    res.set_header("Access-Control-Allow-Headers", "Content-Type");
    res.status = 204;
    return httplib::Server::HandlerResponse::Handled;
  });
}

void register_identity_web_routes(httplib::Server& server) {
  // The page asks for the library's files by their usual names: the script holds everything; the
  // other files are empty.
  server.Get(R"(/identity-web/firebasejs/(.+))", [](const httplib::Request& req, httplib::Response& res) {
    const std::string file = req.matches[1];
    if (file.size() >= 4 && file.compare(file.size() - 4, 4, ".css") == 0) return res.set_content("", "text/css");
    if (file.size() < 3 || file.compare(file.size() - 3, 3, ".js") != 0) {
      res.status = 404;
      return res.set_content("Not found", "text/plain");
    }
    const bool library = file.size() >= std::string(kLibraryScript).size() &&
                         file.compare(file.size() - std::string(kLibraryScript).size(), std::string::npos,
                                      kLibraryScript) == 0;
    res.set_header("Cache-Control", "no-store");
    res.set_content(library ? IDENTITY_SCRIPT : "", "text/javascript; charset=utf-8");
  });
}

}  // namespace standin
