#include "zemble/app_entry.hpp"

#include <exception>
#include <iostream>

#include "zemble/checkpoints.hpp"
#include "zemble/codebase.hpp"
#include "zemble/config/config_store.hpp"
#include "zemble/login.hpp"
#include "zemble/record_usage_jsonl.hpp"
#include "zemble/run_headless_goal.hpp"
#include "zemble/support/atomic_file.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble {
namespace {

// Start-up work that belongs to other subsystems.
StartupHooks startup_hooks() {
  StartupHooks hooks;
  hooks.set_project_files = [] { set_project_files(); };
  hooks.cleanup_checkpoints_on_startup = [] {
    cleanup_checkpoints_on_startup();
    remove_stale_temp_files(config::user_settings_path().parent_path());
  };
  hooks.attempt_auto_login = [] { return attempt_auto_login(); };
  hooks.run_headless_goal = [] { return run_headless_goal(); };
  return hooks;
}

// Appends the session's final totals to the file named by --usage when run_app ends, however the
// application ended.
struct UsageLogOnExit {
  const SessionRecord& record;
  ~UsageLogOnExit() {
    const Json path = record.cli_options.is_object() ? record.cli_options.value("usage", Json()) : Json();
    if (!path.is_string()) return;
    const UsageState& u = record.usage;
    try {
      run_until_complete(record_usage_jsonl(path.get<std::string>(), u.input_tokens, u.output_tokens,
                                            u.session_cost, u.total_dev_time));
    } catch (const std::exception& e) {
      std::cerr << "zemble: the usage log was not written: " << e.what() << "\n";
    } catch (...) {
      std::cerr << "zemble: the usage log was not written\n";
    }
  }
};

}  // namespace

int run_app(SessionRecord& record) {
  UsageLogOnExit usage_log{record};
  int status = 0;
  {
    ZembleTui app(record, startup_hooks());
    record.tui = &app;
    try {
      app.run();
    } catch (const std::exception& e) {
      // The screen is released by now; the failure can go to the terminal.
      std::cerr << "zemble: " << e.what() << "\n";
      status = 1;
    }
    record.tui = nullptr;
  }
  // What was printed while the application was closing, shown now that the terminal is ours.
  for (const auto& out : utils::take_unprinted_output()) std::cout << out.text.plain() << "\n";
  std::cout.flush();
  for (const std::string& line : take_headless_stderr()) std::cerr << line << "\n";
  std::cerr.flush();
  // A script that names a goal file can rely on the status: 0 only when that goal succeeded.
  if (auto goal_status = headless_exit_status(record.cli_options); goal_status && status == 0) status = *goal_status;
  return status;
}

}  // namespace zemble
