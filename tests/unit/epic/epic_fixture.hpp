#pragma once
// The goal fixture with a scripted epic stage: each call of suggest_goals takes the next set of a
// queue (the last one repeats) and is recorded as "suggest_goals(previous goals|feedback)".
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "../goal/goal_fixture.hpp"

namespace zemble::testing {

class EpicFixture : public GoalFixture {
 protected:
  void SetUp() override {
    GoalFixture::SetUp();
    goal_driver::goal_stages().suggest_goals = [this](std::optional<Json> previous,
                                                      std::optional<std::string> feedback) -> Awaitable<Json> {
      calls_.push_back("suggest_goals(" + (previous ? previous->dump() : std::string("-")) + "|" +
                       feedback.value_or("-") + ")");
      if (fail_suggest_) throw ZembleError("every model failed");
      Json set = sets_.front();
      if (sets_.size() > 1) sets_.pop_front();
      co_return set;
    };
  }

  static Json goal(const std::string& desc, const std::string& text, Json dev_time) {
    Json g = {{"short_desc", desc}, {"text", text}};
    if (!dev_time.is_null()) g["dev_time"] = dev_time;
    return g;
  }
  // Runs the goal driver in epic mode on `text`.
  void run_epic(const std::string& text) {
    run_until_complete(goal_driver::goal_driver(text, false, true));
  }
  std::vector<std::string> goal_set_files() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_ / ".zemble"))
      if (e.path().extension() == ".md" && e.path().filename() != "last_goal.md")
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::deque<Json> sets_ = {Json{{"slug", "User Auth: Login!"},
                                 {"goals", {goal("Login page", "Add a login page.", 3),
                                            goal("Logout link", "Add a logout link.", 1)}}}};
  bool fail_suggest_ = false;
};

}  // namespace zemble::testing
