#pragma once
// The full-screen terminal application: the output log above, the input pane below, the busy line
// with its spinner and tip, the wait for the user's text or key, and the quit and reset keys.
// One object per run, reached by every module as get_state().tui. Everything here runs on the loop.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zemble/input_pane.hpp"
#include "zemble/session_record.hpp"
#include "zemble/support/task.hpp"
#include "zemble/tui/app.hpp"
#include "zemble/tui/styled_text.hpp"

namespace zemble {

// The pending answer of wait_for_input/get_choice. Copies share one state; equality is identity.
// The input pane resolves it, the reset cancels it. Loop thread only.
class InputFuture {
 public:
  InputFuture();
  bool done() const;
  bool cancelled() const;
  // Resolves the future with `text`; does nothing when it is already done.
  void set_result(std::string text);
  // Cancels the future; its waiter gets Cancelled. Does nothing when it is already done.
  void cancel();
  // Waits for the result; throws Cancelled when the future or the waiting task is cancelled.
  Awaitable<std::string> wait() const;
  bool operator==(const InputFuture& o) const { return state_ == o.state_; }

 private:
  struct State;
  static Awaitable<std::string> wait_on(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// Start-up steps whose work belongs to other subsystems; the program's entry fills them in. An
// empty hook is skipped. The worker hooks run on a worker thread, the others on the loop.
struct StartupHooks {
  std::function<void()> set_project_files;               // worker: refresh the project file set
  std::function<void()> cleanup_checkpoints_on_startup;  // worker: delete old checkpoints
  std::function<Awaitable<void>()> attempt_auto_login;   // sign in with a saved token
  std::function<Awaitable<void>()> run_headless_goal;    // the goal file named on the command line
};

// Input limits for a terminal of `rows` rows: the input container gets half of it (at least 12),
// the pane two rows less.
struct InputMaxHeights {
  int container;
  int textarea;
  bool operator==(const InputMaxHeights&) const = default;
};
InputMaxHeights input_max_heights(long long rows);

// One frame of the busy line: frame, two blanks, message, " (action)" when the action is not
// empty, "...". `counter` counts frames from 0; the frames repeat every 8.
std::string spinner_line(long long counter, const std::string& message,
                         const std::optional<std::string>& action);
// The pane's busy text: the line, then "\n\nTIP: " and the tip when there is one.
std::string busy_text(const std::string& line, const std::optional<std::string>& tip);
// "Press 'Y' or 'N' to make your choice" for the keys y and n.
std::string choice_placeholder(const std::vector<std::string>& keys);

class ZembleTui : public tui::App {
 public:
  static constexpr const char* kOutputArea = "#output-area";
  static constexpr const char* kInputContainer = "#input-container";

  // Sets up the application log; builds no widget and prints nothing. `session_record` must
  // outlive the application; the caller stores the application in session_record.tui. From the
  // mount on, utils::cout and utils::receive_command reach this application; the destructor
  // takes them back.
  explicit ZembleTui(SessionRecord& session_record, StartupHooks hooks = {});
  ~ZembleTui() override;

  SessionRecord& session_record;
  std::optional<InputFuture> input_future;  // the pending answer; the input pane resolves it
  TaskHandle spinner_task;
  std::string spinner_message = "Working";
  std::optional<std::string> spinner_action;  // the running tool's action; enable_input clears it
  std::optional<std::string> current_tip;
  std::optional<std::vector<std::string>> picker_keys;  // lower case; read by the input pane
  InputPane* input = nullptr;                           // set by compose

  // The output log (id "output-area") and the input container (id "input-container") holding the
  // input pane (id "input"), which gets the focus.
  std::vector<std::unique_ptr<tui::Widget>> compose() override;
  // The start-up sequence: prepares the session, starts the background work, prints the welcome
  // text, then shows the sign-in busy line or arms the prompt. Never waits.
  Awaitable<void> on_mount() override;
  // ctrl+q / meta+q leave at once; ctrl+r resets all running work (task_control::abort_process).
  Awaitable<void> on_key(tui::KeyEvent& event) override;
  void on_resize(const tui::ResizeEvent& event) override;
  // Caps the input container and pane for a terminal of `console_rows` rows (the screen's height
  // when none, 24 when that is unknown). Never fails; before compose it changes nothing.
  void update_input_max_heights(std::optional<long long> console_rows = std::nullopt);

  // Appends one entry to the output log: a styled text as it is, a text with the style
  // "markdown" (any letter case) rendered as Markdown, any other text in `style`. Throws when the
  // output log does not exist yet.
  void print(const tui::StyledText& text, const std::string& style = "default");
  void print(const std::string& text, const std::string& style = "default");

  // Busy state: the pane shows `custom_message` with the spinner and a random tip, disabled and
  // dimmed. Calling it again while busy keeps the running spinner.
  void disable_input(std::string custom_message = "Working");
  // Ready state: stops the spinner, clears the action and tip, empties the pane, shows
  // `placeholder`, enables and focuses it. Does not change the input mode.
  void enable_input(std::string placeholder = "");
  void start_spinner();
  void stop_spinner();
  // The spinner task's body; ends only by cancellation.
  Awaitable<void> run_spinner();

  // Stores a new pending future in input_future and returns what the input pane resolves it
  // with. Does not change the input mode or enable the input. Throws Cancelled on a reset.
  Awaitable<std::string> wait_for_input();
  // One key out of `keys` (y and n when none or empty): sets picker_keys, the PICKER mode and the
  // placeholder, then waits. Returns the key in lower case. Throws Cancelled on a reset.
  Awaitable<std::string> get_choice(std::optional<std::vector<std::string>> keys = std::nullopt);

 private:
  void print_welcome();
  void install_ui_hooks();
  StartupHooks hooks_;
  // Cleared when the application goes, so a spinner ending later leaves the pane alone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zemble
