// The start-up sequence of the terminal application (its mount handler). It never waits: the
// background work it starts runs only after it has returned, so the whole welcome text is in the
// output log, and the busy line or the prompt is set, before any of that work prints.
#include <nlohmann/json.hpp>

#include "zemble/analytics.hpp"
#include "zemble/config/config_store.hpp"
#include "zemble/config/whats_new.hpp"
#include "zemble/logger.hpp"
#include "zemble/login.hpp"
#include "zemble/look_for_updates.hpp"
#include "zemble/scan_readme.hpp"
#include "zemble/state.hpp"
#include "zemble/tui/rich_log.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble {
namespace {

using Json = nlohmann::ordered_json;
using tui::StyledText;

auto& startup_log() {
  static auto logger = logger::get_logger("zemble_tui");
  return logger;
}

Awaitable<void> scan_readme_task() { co_await scan_readme(); }

// Writing the settings file ends with an fsync that waits on the disk, so it runs just after the
// first frame, ahead of the other start-up work. It writes the settings as they are by then and so
// never undoes a later save.
Awaitable<void> save_settings_task(SessionRecord& record) {
  config::save_user_settings(record.user_settings);
  co_return;
}

// A task started on the loop runs at once up to its first wait; the start-up's tasks must not run
// before the sequence has returned, so each first gives the loop a turn.
Awaitable<void> after_mount(Awaitable<void> work) {
  co_await sleep_for(std::chrono::steady_clock::duration::zero());
  co_await std::move(work);
}
Task start_after_mount(Awaitable<void> work) {
  return utils::background_task(after_mount(std::move(work)));
}


std::string preview_message() {
  std::string message = "(Preview Release)";
  try {
    if (auto version = installed_version()) {
      message = "(Preview release: v" + *version + ")";
    } else {
      startup_log()->warn("Could not determine current zemble version for display. Using default message.");
    }
  } catch (const std::exception& e) {
    startup_log()->warn(
        "An unexpected error occurred while fetching zemble version for display: {}. Using default "
        "message.",
        e.what());
  }
  return message;
}

}  // namespace

Awaitable<void> ZembleTui::on_mount() {
  install_ui_hooks();
  startup_log()->info("Zemble application mounted.");
  analytics::track_startup();
  update_input_max_heights();
  query_one<tui::RichLog>(kOutputArea).set_can_focus(false);

  session_record.user_settings = config::ensure_default_user_settings(config::load_user_settings());
  if (session_record.user_settings.contains("logging") &&
      py::truthy(session_record.user_settings["logging"])) {
    logger::setup_tool_call_logging();
  }
  session_record.project.project_config = config::load_project_config();

  start_after_mount(save_settings_task(session_record));
  if (hooks_.set_project_files) start_after_mount(run_in_worker(hooks_.set_project_files));
  get_workflow_state().last_goal = utils::load_last_goal();
  start_after_mount(look_for_updates());
  try {
    if (hooks_.cleanup_checkpoints_on_startup) {
      start_after_mount(run_in_worker(hooks_.cleanup_checkpoints_on_startup));
    }
  } catch (const std::exception& e) {
    startup_log()->error("Failed to schedule checkpoint cleanup task: {}", e.what());
  }
  if (hooks_.attempt_auto_login) {
    get_state().tasks.auto_login_task = start_after_mount(hooks_.attempt_auto_login());
  }
  start_after_mount(scan_readme_task());

  print_welcome();

  // The same test as the sign-in's own, so the busy line is given back whenever it is shown.
  if (auto_login_expected(session_record.user_settings)) {
    disable_input("Logging you in");
  } else {
    utils::receive_command();
  }

  const Json& cli = session_record.cli_options;
  if (hooks_.run_headless_goal && cli.is_object() && cli.contains("goal") && py::truthy(cli["goal"])) {
    start_after_mount(hooks_.run_headless_goal());
  }
  co_return;
}

void ZembleTui::print_welcome() {
  print("Welcome to Zemble! 🤘", "bold");
  print(preview_message(), "default");
  print(StyledText("\nWorking directory: ")
            .append(session_record.project.project_root.string(), "green"));
  print("\n👆 Make sure the working directory above is the project root.", "yellow");

  if (!config::WHATS_NEW.empty()) {
    print("\nWhats New:", "bold");
    for (const std::string& item : config::WHATS_NEW) print("  • " + item, "default");
  }

  if (!utils::is_initialised()) {
    print("\nSteps to start Zemblin'! 🤘\n", "bold");
    print(StyledText("  1. Log in using ").append("/login", "green"));
    print(
        StyledText("  2. Add funds to your account using ").append("/add-funds <amount>", "green"));
    print(StyledText("  3. Initialise Zemble using ").append("/init", "green"));
    print(StyledText("\nOnce ready, tell Zemble your goal using ").append("/goal", "green"));
    print(StyledText("\nChat with Zemble about your codebase using ").append("/chat", "green"));
  }

  print(StyledText("\nEnter ").append("/help", "green").append(" for instructions."));
  print("\nSuggested workflows:", "bold");
  print(StyledText("  • If you know what you want, e.g. a new feature, use ")
            .append("/goal", "green")
            .append("."));
  print(StyledText("  • If unsure, e.g. debugging, start in ")
            .append("/chat", "green")
            .append(" to understand the issue, then ask the AI to launch a goal in the chat."));
}

}  // namespace zemble
