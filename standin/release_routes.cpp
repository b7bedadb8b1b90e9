// The release side of the stand-in: the program's README (for the command reference) and the
// package index's answer for the package, with the failure modes the update check must survive.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "routes.hpp"

namespace standin {
namespace {

constexpr const char* kReadmePath = "/release/README.md";
constexpr const char* kIndexPath = "/release/index/zemble/json";
constexpr const char* kRedirectedPath = "/release/index/zemble/json/moved";
// Longer than the update check's time-out, so a slow answer is never waited for.
constexpr auto kSlowDelay = std::chrono::seconds(8);

// The README named by the options, else the one of the source tree the stand-in was built from.
std::filesystem::path readme_path(const Options& options) {
  if (!options.readme_file.empty()) return options.readme_file;
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "README.md";
}

bool read_file(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

std::string version_answer(const std::string& version) {
  nlohmann::json body = {{"info", {{"name", "zemble"}, {"version", version}}},
                         {"releases", nlohmann::json::object()}};
  return body.dump();
}

void not_found(httplib::Response& res) {
  res.status = 404;
  res.set_content(R"({"message": "Not Found"})", "application/json");
}

}  // namespace

void register_release_routes(httplib::Server& server, const Options& options) {
  server.Get(kReadmePath, [options](const httplib::Request&, httplib::Response& res) {
    std::string text;
    if (!read_file(readme_path(options), text)) return not_found(res);
    res.set_content(text, "text/markdown; charset=utf-8");
  });

  server.Get(kIndexPath, [options, &server](const httplib::Request&, httplib::Response& res) {
    const std::string& mode = options.version_mode;
    if (mode == "404" || options.latest_version.empty()) return not_found(res);
    if (mode == "redirect") {
      // The target answers a version too: a client that followed the redirect would see it.
      res.set_redirect(kRedirectedPath, 302);
      return;
    }
    if (mode == "not-json") {
      res.set_content("<html><body>Service unavailable</body></html>", "text/html");
      return;
    }
    if (mode == "slow") {
      auto until = std::chrono::steady_clock::now() + kSlowDelay;
      while (server.is_running() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    res.set_content(version_answer(options.latest_version), "application/json");
  });

  server.Get(kRedirectedPath, [options](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        version_answer(options.latest_version.empty() ? "999.0.0" : options.latest_version),
        "application/json");
  });
}

}  // namespace standin
