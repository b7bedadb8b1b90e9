#include "zemble/app_entry.hpp"

#include <cctype>
#include <cstdio>
#include <exception>
#include <iostream>

#include "zemble/checkpoints.hpp"
#include "zemble/codebase.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble {
namespace {

bool same_style(std::string a, std::string b) {
  for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return a == b;
}

// utils::cout hands a plain text over as one piece carrying the style; a styled text the caller
// built goes to the log unchanged.
void print_through(ZembleTui& app, const tui::StyledText& text, const std::string& style) {
  if (text.pieces.size() == 1 && same_style(text.pieces[0].style, style)) {
    app.print(text.pieces[0].text, style);
  } else {
    app.print(text, style);
  }
}

// Start-up work that belongs to other subsystems. Sign-in with a saved token
// (attempt_auto_login) and the goal file named on the command line (run_headless_goal) are wired
// here once their modules exist.
StartupHooks startup_hooks() {
  StartupHooks hooks;
  hooks.set_project_files = [] { set_project_files(); };
  hooks.cleanup_checkpoints_on_startup = [] { cleanup_checkpoints_on_startup(); };
  return hooks;
}

}  // namespace

int run_app(SessionRecord& record) {
  int status = 0;
  {
    ZembleTui app(record, startup_hooks());
    record.tui = &app;
    utils::set_ui_hooks({
        [&app](const tui::StyledText& text, const std::string& style) { print_through(app, text, style); },
        [&app] { app.enable_input(); },
    });
    try {
      app.run();
    } catch (const std::exception& e) {
      // The screen is released by now; the failure can go to the terminal.
      std::cerr << "zemble: " << e.what() << "\n";
      status = 1;
    }
    utils::set_ui_hooks({});
    record.tui = nullptr;
  }
  // What was printed while the application was closing, shown now that the terminal is ours.
  for (const auto& out : utils::take_unprinted_output()) std::cout << out.text.plain() << "\n";
  std::cout.flush();
  return status;
}

}  // namespace zemble
