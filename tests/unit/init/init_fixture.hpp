#pragma once
// A signed-in user with credit at a fresh stand-in, a temporary project and home, and the terminal
// application mounted without a terminal; what is printed is recorded as "style|text".
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "unit/app/app_fixture.hpp"
#include "unit/llm/llm_fixture.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble::testing {

class InitProject : public LlmStandin {
 protected:
  void SetUp() override {
    LlmStandin::SetUp();
    fs::create_directories(base_ / "home");
    setenv("HOME", (base_ / "home").c_str(), 1);
    set_billing(100.0, false);
    app_ = std::make_unique<ZembleTui>(get_state());
    get_state().tui = app_.get();
    run_until_complete(app_->start_headless(tui::Size{120, 40}));
    settle();
    // After the start-up, which sets the log levels.
    logger::get_logger("root")->set_level(spdlog::level::info);
    auto analytics = logger::get_logger("analytics");
    analytics->sinks().push_back(sink_);
    analytics->set_level(spdlog::level::debug);
    utils::set_ui_hooks({[this](const tui::StyledText& t, const std::string& style) {
                           out_.push_back(style + "|" + t.plain());
                         },
                         [this] { ++prompts_; }});
  }
  void TearDown() override {
    utils::set_ui_hooks({});
    std::erase(logger::get_logger("analytics")->sinks(), sink_);
    get_state().tui = nullptr;
    app_.reset();
    settle();
    LlmStandin::TearDown();
  }

  // Answers the pending question (a key or typed text) once it is asked.
  void answer(const std::string& text) {
    run_until([this] { return app_->input_future && !app_->input_future->done(); });
    app_->input_future->set_result(text);
  }
  bool printed_line(const std::string& line) const {
    return std::find(out_.begin(), out_.end(), line) != out_.end();
  }

  std::unique_ptr<ZembleTui> app_;
  std::vector<std::string> out_;
  int prompts_ = 0;
};

}  // namespace zemble::testing
