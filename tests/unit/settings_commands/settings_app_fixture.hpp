#pragma once
// A started terminal application whose printed entries ("<style>|<text>") and prompt returns are
// recorded, for the settings commands that run as tasks.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "unit/app/app_fixture.hpp"

namespace zemble::testing {

class SettingsAppFixture : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    setenv("ZEMBLE_LOG_LEVEL", "debug", 1);  // the cancellation note is a debug line
    set_up_client();
    app_ = &start();
    utils::set_ui_hooks({[this](const tui::StyledText& t, const std::string& style) {
                           printed_.push_back(style + "|" + t.plain());
                         },
                         [this] {
                           ++prompts_;
                           get_workflow_state().input_mode = InputMode::COMMAND;
                         }});
  }
  void TearDown() override {
    unsetenv("ZEMBLE_LOG_LEVEL");
    AppFixture::TearDown();
  }
  // Runs before the application starts; the default keeps the fixture's answer-404 client.
  virtual void set_up_client() {}

  // Runs `work` as a task until it ends.
  Task run_task(Awaitable<void> work) {
    Task task = utils::background_task(std::move(work), "command");
    run_until([&] { return task.done(); });
    return task;
  }

  std::string log_text() {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::ifstream in(dir_ / "zemble.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  ZembleTui* app_ = nullptr;
  std::vector<std::string> printed_;
  int prompts_ = 0;
};

}  // namespace zemble::testing
