#pragma once
// The state of one running session that does not belong to the screen. Plain records; exactly one
// SessionRecord exists for the run (see state.hpp). Everything here is read and written on the loop,
// except ProjectState::project_files, which a worker replaces whole (use set_project_files).
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zemble/enums.hpp"
#include "zemble/support/task.hpp"

namespace zemble {

class ZembleTui;
using Json = nlohmann::ordered_json;
using TaskHandle = std::optional<Task>;

struct AuthState {
  std::optional<std::string> firebase_id_token;
  std::optional<std::string> firebase_refresh_token;
  std::optional<std::string> user_id;
  std::optional<std::string> user_email;
};

struct ProjectState {
  std::filesystem::path project_root = std::filesystem::current_path();
  std::optional<Json> project_config;  // the loaded .zemblerc
  std::vector<std::string> ignore;     // patterns read from the ignore files

  // The project's file list (project-relative, '/' separators). Replaced whole, also from a worker.
  std::shared_ptr<const std::vector<std::string>> project_files() const;
  void set_project_files(std::vector<std::string> files);

 private:
  mutable std::mutex files_mutex_;
  std::shared_ptr<const std::vector<std::string>> project_files_ =
      std::make_shared<const std::vector<std::string>>();
};

struct UsageState {
  long long input_tokens = 0;
  long long output_tokens = 0;
  double session_cost = 0.0;
  double total_dev_time = 0.0;  // hours
  std::optional<Json> last_auto_charge_time;
};

struct WorkflowState {
  InputMode input_mode = InputMode::COMMAND;
  std::string workflow_mode = "goal";
  Json issue = Json::object();
  std::optional<Json> epic;
  std::optional<std::string> last_goal;
  std::optional<std::string> goal_status;
  TaskHandle current_goal_task;
  TaskHandle current_read_goal_set_task;
  TaskHandle current_goals_iteration_task;
  bool epic_input_restoration_owned = false;
};

struct ChatState {
  Json chat_log = Json::array();          // messages sent to the model
  Json visible_chat_log = Json::array();  // messages shown and saved
  ThinkingLevel thinking_level = ThinkingLevel::DEFAULT;
  TaskHandle current_chat_task;
  // Counts replacements of the whole conversation (a new chat, /load), so work that awaited
  // something never applies what it found before to a conversation that has been replaced since.
  unsigned long long log_generation = 0;
};

struct TaskState {
  TaskHandle current_init_task;
  TaskHandle current_reindex_task;
  TaskHandle auto_login_task;
  TaskHandle browser_signin_task;  // the browser sign-in of a running /login
};

struct SessionRecord {
  ProjectState project;
  AuthState auth;
  UsageState usage;
  ChatState chat;
  WorkflowState workflow;
  TaskState tasks;
  // The parsed command line: "goal" (goal file path, "" when none), "exit", "no_index" (booleans),
  // "usage" (path or null), and each directive option given, under its issue key (see
  // env::CLI_DIRECTIVES): a boolean for a switch, a list of texts for a repeatable option, the
  // member name ("MAX", "GEMINI") for thinking and llm_family, the text for any other value.
  Json cli_options = Json::object();
  Json user_settings = Json::object();
  Json command_ref = Json::object();  // slash-command name -> help text
  ZembleTui* tui = nullptr;           // the terminal application, set by the program's entry
};

}  // namespace zemble
