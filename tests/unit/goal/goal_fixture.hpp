/*
 * GoalFixture replaces the shared goal stages and goal UI with lambdas that read and write the
 * fixture's own fields. A test sets those fields, calls run_goal or a goal_driver function, then
 * checks calls_, printed() and logged(). SetUp creates a temporary HOME holding the project,
 * resets global state, signs in, hooks the prompt-back counter and attaches a ring-buffer sink to
 * the goal_driver logger. TearDown undoes each of these and deletes the temporary tree. The
 * lambdas capture this, so the saved stages and UI must be put back before the fixture goes away.
 */
#pragma once
// A signed-in session on a temporary project with scripted stages and a scripted user: each
// stage records its calls, the user's answers and keys come from queues, and the printed output is
// captured as "style|text" lines.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zemble/exceptions.hpp"
#include "zemble/goal_driver.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/utils.hpp"

namespace zemble::testing {

namespace fs = std::filesystem;
using goal_driver::Json;

class GoalFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so tmpl holds the created directory afterwards. The
    // project lives one level below it, which leaves room beside the project for paths outside it.
    char tmpl[] = "/tmp/zemble-goal-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = fs::path(tmpl) / "project";
    fs::create_directories(root_ / ".zemble");
    ::setenv("HOME", tmpl, 1);
    // The reset must come before the project and auth fields are set; otherwise it would wipe
    // them.
    reset_state();
    get_project_state().project_root = root_;
    get_project_state().project_config = Json::object();
    std::ofstream(root_ / ".zemblerc") << "{}";  // initialised
    get_state().auth.user_id = "u1";
    get_state().auth.firebase_id_token = "t1";
    // Discards output left over from earlier work, so the first printed() in a test starts empty.
    utils::take_unprinted_output();
    prompt_backs_ = std::make_shared<int>(0);
    // The hook keeps its own copy of the shared pointer, so the counter it increments stays alive
    // as long as the hook does. Tests read *prompt_backs_ to count how many times the prompt was
    // given back.
    auto backs = prompt_backs_;
    utils::set_ui_hooks({nullptr, [backs] { ++*backs; }});
    // The originals are saved before script_stages and script_ui overwrite them, so TearDown can
    // restore them.
    saved_stages_ = goal_driver::goal_stages();
    saved_ui_ = goal_driver::goal_ui();
    script_stages();
    script_ui();
    // The sink keeps the last 256 messages. The "%l %v" pattern puts the level name before the
    // message text, and logged_containing searches that text.
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    sink_->set_pattern("%l %v");
    auto log = logger::get_logger("goal_driver");
    log->sinks().push_back(sink_);
    log->set_level(spdlog::level::debug);
  }
  void TearDown() override {
    utils::set_ui_hooks({});
    goal_driver::goal_stages() = saved_stages_;
    goal_driver::goal_ui() = saved_ui_;
    // The sink is removed by pointer so that sinks from earlier tests do not pile up on the shared
    // logger.
    std::erase(logger::get_logger("goal_driver")->sinks(), sink_);
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing inside TearDown. The parent
    // path is the mkdtemp directory, so this also removes anything a test placed beside the
    // project.
    fs::remove_all(root_.parent_path(), ec);
  }

  // Stages that answer at once: a goal record from the text, one picked file, no questions, a
  // proposal of 2 hours, one written file.
  void script_stages() {
    auto& s = goal_driver::goal_stages();
    s.build_issue = [this](const std::string& text) {
      calls_.push_back("build_issue");
      Json issue = {{"goal", text}, {"directives", Json::array()}, {"files", Json::array()},
                    {"user_lists", {{"focus", {"**"}}, {"ignore", Json::array()}}}};
      // Each directive also becomes a boolean key: the leading '#' is dropped and dashes become
      // underscores. For example, "#no-clarify" sets issue["no_clarify"] = true.
      for (const std::string& d : directives_) {
        issue["directives"].push_back(d);
        std::string key = d.substr(1);
        std::replace(key.begin(), key.end(), '-', '_');
        issue[key] = true;
      }
      return issue;
    };
    s.pick_files = [this](Json) -> Awaitable<std::vector<std::string>> {
      calls_.push_back("pick_files");
      co_return std::vector<std::string>{"a.txt"};
    };
    s.question_goal = [this](Json, bool) -> Awaitable<Json> {
      calls_.push_back("question_goal");
      // Each call consumes one queued round of questions. Once the queue is empty the call returns
      // no questions, which ends clarification.
      if (questions_.empty()) co_return Json::array();
      Json q = questions_.front();
      questions_.pop_front();
      co_return q;
    };
    s.restate_goal = [this](Json issue) -> Awaitable<std::string> {
      calls_.push_back("restate_goal");
      // When restated_ is empty, the goal text comes back unchanged.
      co_return restated_.empty() ? issue.value("goal", "") : restated_;
    };
    s.suggest_solution = [this](std::optional<std::string> prev, std::optional<std::string> feedback,
                                Json dev_time) -> Awaitable<Json> {
      // Missing arguments are recorded as "-". For example, a feedback round records
      // "suggest_solution(Plan 1,more tests please,2)", where 2 is the dev_time dumped as JSON.
      calls_.push_back("suggest_solution(" + prev.value_or("-") + "," + feedback.value_or("-") + "," +
                       dev_time.dump() + ")");
      Json p = proposal_;
      // Proposals are numbered Plan 1, Plan 2, and so on, so a test can tell which proposal was
      // finally accepted.
      p["text"] = "Plan " + std::to_string(++proposals_);
      co_return p;
    };
    s.plan_subtasks = [this]() -> Awaitable<Json> {
      calls_.push_back("plan_subtasks");
      co_return subtasks_;
    };
    s.generate_code = [this](Json subtask, std::optional<ThinkingLevel> level) -> Awaitable<Json> {
      // A null subtask means code is generated for the whole goal, recorded under the id "goal".
      // The thinking level is appended only when one is passed.
      const std::string id = subtask.is_null() ? "goal" : subtask.value("task_id", "?");
      calls_.push_back("generate_code(" + id + (level ? "," + std::string(name_of(*level)) : "") + ")");
      // When fail_code_for_ names this id, the call throws, which lets tests drive the failure and
      // retry paths.
      if (fail_code_for_ == id) throw ZembleError("model failed on " + id);
      auto it = code_deltas_.find(id);
      co_return it == code_deltas_.end() ? Json::array() : it->second;
    };
    s.repair_tests = [this](std::string command) -> Awaitable<void> {
      calls_.push_back("repair_tests(" + command + ")");
      co_return;
    };
    s.lint_sources = [this]() -> Awaitable<void> {
      calls_.push_back("lint_sources");
      co_return;
    };
    s.compile_project = [this]() -> Awaitable<void> {
      calls_.push_back("compile_project");
      co_return;
    };
    s.detect_test_command = [this]() -> Awaitable<std::optional<std::string>> {
      calls_.push_back("detect_test_command");
      co_return detected_command_;
    };
    s.goal_headline = [this]() -> Awaitable<std::string> { co_return headline_; };
    s.load_prior_goal_context = [](Json) -> Awaitable<std::optional<std::string>> { co_return std::nullopt; };
    s.setup_codebase = nullptr;
    s.refresh_codebase_summaries = nullptr;
    s.ensure_balance = [this]() -> Awaitable<bool> { co_return balance_ok_; };
    s.check_and_warn_low_balance = []() -> Awaitable<void> { co_return; };
    // Records the checkpointed files joined by ';' and returns a fixed checkpoint id.
    s.create_new_checkpoint = [this](const std::vector<std::string>& files) {
      std::string line = "checkpoint(";
      for (const auto& f : files) line += f + ";";
      calls_.push_back(line + ")");
      return std::string("ck");
    };
    s.revert_to_checkpoint = [this] {
      calls_.push_back("revert");
      return true;
    };
    s.set_project_files = [] {};
  }

  void script_ui() {
    auto& ui = goal_driver::goal_ui();
    ui.disable_input = [this](const std::string& b) { banners_.push_back(b); };
    ui.enable_input = [](const std::string&) {};
    ui.set_input_text = [this](const std::string& t) { prefilled_.push_back(t); };
    ui.wait_for_input = [this]() -> Awaitable<std::string> {
      // An empty queue throws Cancelled; this is how a test makes the user cancel at a prompt.
      // get_choice below behaves the same way with keys_.
      if (answers_.empty()) throw Cancelled();
      std::string a = answers_.front();
      answers_.pop_front();
      co_return a;
    };
    ui.get_choice = [this](std::vector<std::string>) -> Awaitable<std::string> {
      if (keys_.empty()) throw Cancelled();
      std::string k = keys_.front();
      keys_.pop_front();
      co_return k;
    };
  }

  // Printed output since the last call, one "style|text" line per entry.
  std::vector<std::string> printed() {
    std::vector<std::string> out;
    // take_unprinted_output drains the buffer, so each call returns only the lines printed since
    // the previous call. plain() drops styling from the text.
    for (const auto& p : utils::take_unprinted_output()) out.push_back(p.style + "|" + p.text.plain());
    return out;
  }
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::vector<std::string> logged() {
    // The ring buffer is not drained by reading it, so messages logged earlier in the same test
    // can still match.
    std::vector<std::string> out = sink_->last_formatted();
    for (auto& l : out)
      while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    return out;
  }
  bool logged_containing(const std::string& part) {
    for (const auto& l : logged())
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

  void write(const std::string& rel, const std::string& text) {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    // The file is written in binary mode so the text lands byte for byte, with no newline
    // conversion.
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string read(const std::string& rel) {
    std::ifstream in(root_ / rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  Json& issue() { return get_workflow_state().issue; }
  void run_goal(const std::string& text, bool continue_previous = false) {
    // Runs the driver to completion. Exceptions such as Cancelled propagate to the test.
    run_until_complete(goal_driver::goal_driver(text, continue_previous));
  }

  fs::path root_;
  std::vector<std::string> calls_, banners_, prefilled_;
  std::vector<std::string> directives_;
  std::deque<Json> questions_;
  std::deque<std::string> answers_, keys_;
  std::string restated_;
  // The default proposal takes 2 hours and modifies a.txt. This dev_time is what the later
  // suggest_solution calls receive.
  Json proposal_ = {{"dev_time", 2}, {"modify_files", {"a.txt"}}, {"remove_files", Json::array()}};
  int proposals_ = 0;
  Json subtasks_ = Json::array();
  std::map<std::string, Json> code_deltas_;
  std::string fail_code_for_;
  std::optional<std::string> detected_command_;
  std::string headline_ = "Add a hello script";
  bool balance_ok_ = true;
  std::shared_ptr<int> prompt_backs_;
  goal_driver::GoalStages saved_stages_;
  goal_driver::GoalUi saved_ui_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace zemble::testing
