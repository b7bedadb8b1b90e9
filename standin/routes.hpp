#pragma once
// zemble-standin: the local stand-in of the maker's cloud service. Each area registers its routes on
// the one server; main.cpp parses the options, binds 127.0.0.1 and writes the port file.
#include <nlohmann/json.hpp>

#include <string>

namespace httplib {
class Server;
}

namespace standin {

struct Options {
  int port = 0;                 // 0: any free port
  std::string port_file;        // where the chosen port is written once listening
  std::string scenario_file;    // scripted model replies (later steps)
  std::string readme_file;      // README served for the command reference
  std::string latest_version;   // version the package index answers; empty: 404
  std::string version_mode;     // "", "404", "redirect", "not-json", "slow"
  int token_lifetime_seconds = 3600;
  std::string data_dir;         // lasting state; empty: the default folder under the home
};

// Package index and release routes (README, latest version).
void register_release_routes(httplib::Server& server, const Options& options);
// Identity, token refresh, documents and cloud functions.
void register_cloud_routes(httplib::Server& server, const Options& options);
// The relay functions answered by the scripted model, and its test controls.
void register_relay_routes(httplib::Server& server, const Options& options);
// The identity web library the login page loads when it signs in against the stand-in.
void register_identity_web_routes(httplib::Server& server);
// Refuses requests whose Host is not this server's loopback address (`port` is read per request,
// set once listening), and lets loopback pages call the identity and token services.
void register_request_guard(httplib::Server& server, const int& port);
// The billing functions (balance, payment-details status, charge) and their test controls.
void register_billing_routes(httplib::Server& server);
// The server's own address ("http://127.0.0.1:<port>"), once listening: the checkout pages are
// served under it.
void set_billing_base_url(const std::string& url);

}  // namespace standin
