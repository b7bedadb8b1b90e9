#pragma once
// Starts zemble-standin (path in env ZEMBLE_STANDIN) on a free loopback port for one test, points
// the cloud settings at it (ZEMBLE_CLOUD_URL, ZEMBLE_SEALED_BOX_PUBLIC_KEY) and stops it afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "zemble/support/http.hpp"

// Declared here so posix_spawn can hand the test's own environment to the child.
extern char** environ;

namespace cloud_test {

class StandinProcess {
 public:
  // `data_dir`: the stand-in's data folder; empty: a fresh one removed with the object.
  explicit StandinProcess(std::vector<std::string> extra_args = {}, std::filesystem::path data_dir = {}) {
    const char* bin = std::getenv("ZEMBLE_STANDIN");
    if (!bin) throw std::runtime_error("ZEMBLE_STANDIN is not set");
    // Each object gets its own scratch folder: the process id keeps separate test binaries apart
    // and the counter keeps objects within one process apart, e.g. standin-4242-0 then
    // standin-4242-1.
    dir_ = std::filesystem::temp_directory_path() /
           ("standin-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    const std::string port_file = (dir_ / "port").string();
    if (data_dir.empty()) data_dir = dir_ / "data";
    std::vector<std::string> args = {bin, "--port", "0", "--port-file", port_file, "--data-dir", data_dir.string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    // The argv entries point into the strings in args, so args must stay alive until the spawn
    // call has run.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output (descriptor 1) is sent to the file out in the scratch folder.
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, bin, &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start the stand-in");
    posix_spawn_file_actions_destroy(&actions);
    // Poll for the port file the stand-in writes once it listens, or for its early end.
    for (int i = 0; i < 500 && port_ == 0; ++i) {
      int status = 0;
      // Reaping with WNOHANG detects a child that exited before it listened; pid_ is cleared
      // because that process is already gone.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        std::filesystem::remove_all(dir_);
        throw std::runtime_error("the stand-in ended at start-up");
      }
      std::ifstream in(port_file);
      // The read fails while the file is missing or still empty; port_ is reset so the loop keeps
      // polling, and 500 tries of 10 ms give about five seconds.
      if (!(in >> port_)) {
        port_ = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    if (port_ == 0) throw std::runtime_error("the stand-in did not start");
    // url_ must be set before the key request below, because get builds its URL from url_.
    url_ = "http://127.0.0.1:" + std::to_string(port_);
    ::setenv("ZEMBLE_CLOUD_URL", url_.c_str(), 1);
    ::setenv("ZEMBLE_SEALED_BOX_PUBLIC_KEY", get("/standin/public-key").body.c_str(), 1);
  }
  ~StandinProcess() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::unsetenv("ZEMBLE_CLOUD_URL");
    ::unsetenv("ZEMBLE_SEALED_BOX_PUBLIC_KEY");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& url() const { return url_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Blocking helpers for the test's own control requests.
  zemble::http::Response get(const std::string& path) const {
    zemble::http::Request r;
    r.url = url_ + path;
    return zemble::http::make_curl_client()->perform(r, {});
  }
  zemble::http::Response post_json(const std::string& path, const zemble::http::Json& body) const {
    zemble::http::Request r;
    r.method = "POST";
    r.url = url_ + path;
    zemble::http::set_json_body(r, body);
    return zemble::http::make_curl_client()->perform(r, {});
  }

 private:
  // This function-local static is shared by every object in the process, so the count keeps rising
  // across tests.
  static int& counter() {
    static int n = 0;
    return n;
  }
  pid_t pid_ = 0;
  int port_ = 0;
  std::string url_;
  std::filesystem::path dir_;
};

}  // namespace cloud_test
