/*
 * Each tool test gets its own folder made by mkdtemp, with the project folder as the session's
 * project root. Relative paths passed to write and read resolve under that project folder, and
 * absolute paths are used unchanged. SetUp must run before these helpers, because they rely on
 * root_ and sink_. TearDown removes the same sink and deletes the whole folder, ignoring errors.
 */
#pragma once
// A temporary project folder (with a sibling folder outside it) as the session's project root, a
// fresh session record, and the root log captured in memory.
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

class ToolProject : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing XXXXXX in place, so the template has to be a writable array
    // and not a literal.
    char tmpl[] = "/tmp/zemble-tools-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ / "project";
    outside_ = base_ / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
    // The state is reset before project_root is assigned, so the reset cannot wipe out the new
    // root.
    reset_state();
    get_project_state().project_root = root_;
    // The ring buffer keeps only the latest 256 messages; older lines are dropped.
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    sink_->set_pattern("%l %v");
    auto log = logger::get_logger("root");
    log->sinks().push_back(sink_);
    log->set_level(spdlog::level::info);
  }
  void TearDown() override {
    // The sink is removed by pointer, so sinks from earlier tests do not pile up on the shared
    // root logger.
    std::erase(logger::get_logger("root")->sinks(), sink_);
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  void write(const fs::path& p, const std::string& text) {
    const fs::path full = p.is_absolute() ? p : root_ / p;
    fs::create_directories(full.parent_path());
    // Binary mode writes the bytes unchanged, which keeps CR and LF intact for the line-ending
    // tests.
    std::ofstream(full, std::ios::binary) << text;
  }
  std::string read(const fs::path& p) const {
    std::ifstream in(p.is_absolute() ? p : root_ / p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Captured log lines as "level message".
  std::vector<std::string> logs() const {
    auto lines = sink_->last_formatted();
    for (auto& l : lines)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return lines;
  }

  fs::path base_, root_, outside_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace zemble::testing
