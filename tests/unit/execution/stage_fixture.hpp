#pragma once
// A signed-in project at a fresh stand-in for the goal execution stages: a goal issue, the
// project's file list, and the prompt of a recorded request compared with a golden file
// (ZEMBLE_UPDATE_GOLDEN=1 rewrites the golden files).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "unit/llm/llm_fixture.hpp"

namespace zemble::testing {

class StageStandin : public LlmStandin {
 protected:
  void SetUp() override {
    LlmStandin::SetUp();
    get_workflow_state().workflow_mode = "goal";
    get_workflow_state().issue = {{"goal", "Make the greeting polite."},
                                  {"files", Json::array({"src/app.py"})},
                                  {"modified_files", Json::array()}};
    utils::take_unprinted_output();
  }

  // Writes `files` (path -> text) and makes them the project's file list.
  void project(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> paths;
    for (const auto& [path, text] : files) {
      write(path, text);
      paths.push_back(path);
    }
    get_project_state().set_project_files(paths);
  }
  void executable(const std::string& path, const std::string& text) {
    write(path, text);
    ::chmod((root_ / path).c_str(), 0755);
  }
  void config(Json section_values) { get_project_state().project_config = std::move(section_values); }

  // The first user text of the n-th recorded relay request: the stage's prompt.
  std::string prompt_of(std::size_t n) {
    const Json log = requests();
    EXPECT_GT(log.size(), n);
    return log.size() > n ? user_text(log[n]["payload"]) : "";
  }
  std::size_t request_count() { return requests().size(); }
  std::string request_dump(std::size_t n) { return requests().at(n).at("payload").dump(); }

  static void expect_golden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(ZEMBLE_SOURCE_DIR) + "/tests/unit/execution/golden/" + name;
    if (std::getenv("ZEMBLE_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << actual;
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(actual, ss.str()) << "golden file " << name;
  }

 private:
  static std::string content_text(const Json& content) {
    if (content.is_string()) return content.get<std::string>();
    std::string out;
    if (content.is_array())
      for (const auto& part : content)
        if (part.is_object() && part.contains("text") && part["text"].is_string())
          out += part["text"].get<std::string>();
    return out;
  }
  // The text of the first message with role "user", in any vendor's request shape.
  static std::string user_text(const Json& v) {
    if (v.is_object()) {
      if (v.value("role", Json("")) == "user") {
        if (v.contains("content")) return content_text(v["content"]);
        if (v.contains("parts")) return content_text(v["parts"]);
      }
      if (v.contains("input") && v["input"].is_string()) return v["input"].get<std::string>();
      if (v.contains("contents") && v["contents"].is_string())
        return v["contents"].get<std::string>();
    }
    if (v.is_structured())
      for (const auto& e : v) {
        const std::string t = user_text(e);
        if (!t.empty()) return t;
      }
    return "";
  }
};

}  // namespace zemble::testing
