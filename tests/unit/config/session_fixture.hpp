#pragma once
// A fresh session in a temporary project folder with a temporary HOME; the working directory,
// HOME, the session record and the output hooks are restored afterwards. The application log goes
// to a file in the temporary folder so tests can read what was logged.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/utils.hpp"

namespace zemble::testing {

namespace fs = std::filesystem;

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    std::string tmpl = (fs::temp_directory_path() / "zemble-s1-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = fs::canonical(tmpl);
    root_ = base_ / "project";
    home_ = base_ / "home";
    fs::create_directories(root_);
    fs::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    fs::current_path(root_);
    reset_state();
    utils::set_ui_hooks({});
    utils::take_unprinted_output();
    log_path_ = base_ / "app.log";
    logger::setup_logging(log_path_, "debug");
  }

  void TearDown() override {
    utils::take_unprinted_output();
    fs::current_path(old_cwd_);
    if (old_home_.empty())
      ::unsetenv("HOME");
    else
      ::setenv("HOME", old_home_.c_str(), 1);
    reset_state();
    logger::setup_logging(fs::path("/dev/null"), "info");
    fs::remove_all(base_);
  }

  // "<style>|<text>" for each entry printed since the last call.
  std::vector<std::string> printed() {
    std::vector<std::string> out;
    for (const auto& p : utils::take_unprinted_output())
      out.push_back(p.style + "|" + p.text.plain());
    return out;
  }

  std::string log_text() {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::ifstream in(log_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void spit(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary);
    out << s;
  }

  fs::path base_, root_, home_, log_path_, old_cwd_;
  std::string old_home_;
};

}  // namespace zemble::testing
