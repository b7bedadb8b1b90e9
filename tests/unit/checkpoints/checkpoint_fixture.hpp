/*
 * Gives each checkpoint test a fresh project folder inside a unique temporary directory, a reset
 * session state rooted there, and a copy of the "root" logger's output in an in-memory ring
 * buffer. SetUp builds all three; TearDown detaches the buffer and deletes the whole temporary
 * directory. Tests fetch captured lines through logs(), which also clears them, and search them
 * with has and has_prefix.
 */
#pragma once
// A temporary project folder as the session's project root, an empty issue record, and the root
// log captured in memory.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zemble/logger.hpp"
#include "zemble/state.hpp"

namespace zemble::testing {

namespace fs = std::filesystem;

class ProjectFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zemble-ckpt-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // The project sits one level below the temporary directory so tests can put files and link
    // targets beside it, outside the project root.
    root_ = fs::path(tmpl) / "project";
    fs::create_directories(root_);
    reset_state();
    // project_root is set after reset_state, so each test starts from reset state rooted at its
    // own temporary project.
    get_project_state().project_root = root_;
    // Keeps the latest 512 formatted lines; "%l %v" makes each line "level message", such as "info
    // Created new checkpoint ...".
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512);
    sink_->set_pattern("%l %v");
    auto log = logger::get_logger("root");
    log->sinks().push_back(sink_);
    log->set_level(spdlog::level::info);
  }
  void TearDown() override {
    auto& sinks = logger::get_logger("root")->sinks();
    std::erase(sinks, sink_);
    std::error_code ec;
    // Owner permissions are added back to the temporary directory before it is removed; errors
    // from both calls are ignored through ec.
    fs::permissions(root_.parent_path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_.parent_path(), ec);
  }

  Json& issue() { return get_workflow_state().issue; }

  void write(const std::string& rel, const std::string& text) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // `p` relative to the project root unless absolute.
  std::string read(const fs::path& p) const {
    std::ifstream in(p.is_absolute() ? p : root_ / p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Captured log lines as "level message", oldest first; clears the capture.
  std::vector<std::string> logs() {
    // The sink is swapped for a fresh one rather than cleared, so the next call returns only lines
    // logged after this one.
    auto lines = sink_->last_formatted();
    auto old = sink_;
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512);
    sink_->set_pattern("%l %v");
    auto& sinks = logger::get_logger("root")->sinks();
    std::erase(sinks, old);
    sinks.push_back(sink_);
    for (auto& l : lines) {
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    }
    return lines;
  }
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  static bool has_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const auto& l : lines) {
      // rfind starting at position 0 can only match at the start, so this is a prefix test.
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  fs::path root_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace zemble::testing
