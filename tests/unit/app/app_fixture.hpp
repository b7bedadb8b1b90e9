#pragma once
// A terminal application without a terminal: a temporary home and project, a package index and
// README that answer 404, and helpers to run the loop until something holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "zemble/state.hpp"
#include "zemble/support/http.hpp"
#include "zemble/support/task.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::testing {

namespace fs = std::filesystem;

// Runs the loop until `done()` holds; fails the test when it does not within 5 s of loop time.
inline void run_until(const std::function<bool()>& done) {
  auto poll = [](std::function<bool()> d) -> Awaitable<bool> {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!d()) {
      if (std::chrono::steady_clock::now() > deadline) co_return false;
      co_await sleep_for(std::chrono::milliseconds(1));
    }
    co_return true;
  };
  ASSERT_TRUE(run_until_complete(poll(done))) << "condition not reached";
}

// Lets every ready task of the loop run once or twice.
inline void settle() {
  auto turns = []() -> Awaitable<void> {
    for (int i = 0; i < 5; ++i) co_await sleep_for(std::chrono::milliseconds(0));
  };
  run_until_complete(turns());
}

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("zemble-app-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "project");
    setenv("HOME", (dir_ / "home").c_str(), 1);
    setenv("ZEMBLE_LOG_FILE", (dir_ / "zemble.log").c_str(), 1);
    setenv("ZEMBLE_CLOUD_URL", "http://127.0.0.1:1", 1);
    http::set_default_client(std::make_shared<http::FakeClient>([](const http::Request&) {
      http::Response r;
      r.status = 404;
      return r;
    }));
    reset_state().project.project_root = dir_ / "project";
    utils::take_unprinted_output();
  }

  void TearDown() override {
    utils::set_ui_hooks({});
    get_state().tui = nullptr;
    app_.reset();
    settle();
    http::set_default_client(nullptr);
    unsetenv("ZEMBLE_CLOUD_URL");
    fs::remove_all(dir_);
  }

  // Creates the application and mounts it on a screen of `rows` rows (the start-up sequence runs).
  ZembleTui& start(int rows = 40, StartupHooks hooks = {}) {
    app_ = std::make_unique<ZembleTui>(get_state(), std::move(hooks));
    get_state().tui = app_.get();
    run_until_complete(app_->start_headless(tui::Size{120, rows}));
    return *app_;
  }

  std::string screen() { return app_->screen_text(); }

  fs::path dir_;
  std::unique_ptr<ZembleTui> app_;
  static inline int counter_ = 0;
};

}  // namespace zemble::testing
