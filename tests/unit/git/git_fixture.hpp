#pragma once
// A temporary folder with a real git repository (identity set through the environment), and a
// helper to run git in it for checks.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace zemble::testing {

namespace fs = std::filesystem;

class GitRepoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zemble-git-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    top_ = fs::path(tmpl) / "repo";
    fs::create_directories(top_);
    for (auto [k, v] : {std::pair{"GIT_AUTHOR_NAME", "Test"}, {"GIT_AUTHOR_EMAIL", "test@example.org"},
                        {"GIT_COMMITTER_NAME", "Test"}, {"GIT_COMMITTER_EMAIL", "test@example.org"},
                        {"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}})
      ::setenv(k, v, 1);
    sh("git init -q -b main . && git commit -q --allow-empty -m init");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(top_.parent_path(), ec);
  }

  void write(const std::string& rel, const std::string& text) {
    const fs::path p = top_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // Runs a shell line in the repository's top folder and returns its stdout.
  std::string sh(const std::string& line) {
    const std::string cmd = "cd '" + top_.string() + "' && " + line;
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    std::string out;
    std::array<char, 512> buf{};
    while (p && std::fgets(buf.data(), buf.size(), p.get())) out += buf.data();
    return out;
  }

  fs::path top_;
};

}  // namespace zemble::testing
