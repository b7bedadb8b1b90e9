// zemble-standin: serves the local stand-in of the maker's cloud on 127.0.0.1 until SIGTERM/SIGINT.
#include <CLI/CLI.hpp>
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <thread>

#include "cloud_store.hpp"
#include "routes.hpp"

namespace {

// Written to a temporary name and renamed, so a reader never sees a partial number.
bool write_port_file(const std::string& path, int port) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << port << "\n";
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  standin::Options options;
  CLI::App app{"Local stand-in of the zemble cloud service"};
  app.add_option("--port", options.port, "Port to listen on (0: any free port)");
  app.add_option("--port-file", options.port_file, "File to write the chosen port to once listening");
  app.add_option("--scenario", options.scenario_file, "Scenario file of scripted model replies");
  app.add_option("--readme", options.readme_file, "README served for the command reference");
  app.add_option("--latest-version", options.latest_version, "Version the package index reports");
  app.add_option("--version-mode", options.version_mode, "Package index behaviour: 404, redirect, not-json, slow");
  app.add_option("--token-lifetime", options.token_lifetime_seconds, "Lifetime of issued identity tokens (s)");
  app.add_option("--data-dir", options.data_dir, "Folder of the lasting state (default ~/.zemble/standin)");
  CLI11_PARSE(app, argc, argv);

  const std::filesystem::path data_dir = std::filesystem::weakly_canonical(
      options.data_dir.empty() ? standin::default_data_dir() : std::filesystem::absolute(options.data_dir));
  if (const std::string error = standin::open_data_dir(data_dir); !error.empty()) {
    std::cerr << "zemble-standin: " << error << "\n";
    return 1;
  }

  // Signals are taken by one thread with sigwait, so stopping the server never runs in a handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  httplib::Server server;
  server.set_payload_max_length(16 * 1024 * 1024);
  // Address reuse only, so a port already taken is reported instead of shared.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  int port = options.port;
  standin::register_request_guard(server, port);
  standin::register_release_routes(server, options);
  standin::register_cloud_routes(server, options);
  standin::register_identity_web_routes(server);
  // Which data folder this stand-in serves, so a run script can tell whether to reuse it.
  server.Get("/standin/data-dir", [data_dir](const httplib::Request&, httplib::Response& res) {
    res.set_content(data_dir.string(), "text/plain; charset=utf-8");
  });

  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "zemble-standin: cannot listen on 127.0.0.1:" << options.port << "\n";
    return 1;
  }
  if (!options.port_file.empty() && !write_port_file(options.port_file, port)) {
    std::cerr << "zemble-standin: cannot write " << options.port_file << "\n";
    return 1;
  }
  std::cout << "listening on http://127.0.0.1:" << port << std::endl;
  standin::set_billing_base_url("http://127.0.0.1:" + std::to_string(port));

  std::thread waiter([&server, signals] {
    int sig = 0;
    sigwait(&signals, &sig);
    server.stop();
  });
  server.listen_after_bind();
  // The server may also stop on its own (a bind failure); wake the waiter so it can end.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return 0;
}
