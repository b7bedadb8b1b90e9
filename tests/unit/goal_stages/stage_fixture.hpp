#pragma once
// A signed-in user at a fresh zemble-standin, a temporary project with a goal's issue record in
// the workflow state, golden prompt files and read-back of the prompts the stand-in received.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "unit/llm/llm_fixture.hpp"
#include "zemble/build_issue.hpp"

namespace zemble::testing {

inline const Json FAIL_ALL = Json::array({{{"reply", {{"status", 500}}}}});

class GoalStage : public LlmStandin {
 protected:
  void SetUp() override {
    LlmStandin::SetUp();
    get_workflow_state().issue = build_issue("Add a --verbose flag to the CLI");
  }
  Json& issue() { return get_workflow_state().issue; }
  void project(std::vector<std::string> files) {
    for (const auto& f : files) write(f, "x\n");
    get_project_state().set_project_files(std::move(files));
  }

  // The prompt of the recorded request whose texts hold `marker` (the first such request).
  std::string prompt_sent(const std::string& marker) {
    for (const auto& r : requests()) {
      std::string found;
      find_text(r.at("payload"), marker, found);
      if (!found.empty()) return found;
    }
    ADD_FAILURE() << "no request holds " << marker;
    return "";
  }

  // Compares `actual` with tests/unit/goal_stages/golden/<name>.txt byte for byte. With
  // ZEMBLE_UPDATE_GOLDEN=1 the file is (re)written instead, to be reviewed by hand.
  static void expect_golden(const std::string& name, const std::string& actual) {
    const std::string path =
        std::string(ZEMBLE_SOURCE_DIR) + "/tests/unit/goal_stages/golden/" + name + ".txt";
    if (const char* u = std::getenv("ZEMBLE_UPDATE_GOLDEN"); u && std::string(u) == "1") {
      std::ofstream(path, std::ios::binary) << actual;
      return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path;
    std::stringstream want;
    want << in.rdbuf();
    EXPECT_EQ(actual, want.str()) << "golden " << name;
  }

 private:
  static void find_text(const Json& v, const std::string& marker, std::string& found) {
    if (!found.empty()) return;
    if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      if (s.find(marker) != std::string::npos) found = s;
    } else if (v.is_structured()) {
      for (const auto& e : v) find_text(e, marker, found);
    }
  }
};

}  // namespace zemble::testing
