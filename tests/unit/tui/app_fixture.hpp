/*
 * DemoApp builds a padded output log, then a padded box capped at 12 rows. The box holds a focused
 * text area capped at 10 rows, where Tab indents. compose hands ownership of the widgets to the
 * App, and input keeps a raw pointer to the text area. on_key records every key that reaches the
 * app and exits on ctrl+q.
 */
#pragma once
// A small application shaped like the program's: the output log above an input box.
#include "zemble/support/task.hpp"
#include "zemble/tui/app.hpp"
#include "zemble/tui/rich_log.hpp"
#include "zemble/tui/text_area.hpp"

namespace zemble::tui::testing {

class DemoApp : public App {
 public:
  std::vector<std::unique_ptr<Widget>> compose() override {
    std::vector<std::unique_ptr<Widget>> out;
    auto log = std::make_unique<RichLog>("output-area");
    log->styles().padding = Spacing::all(1);
    out.push_back(std::move(log));
    auto box = std::make_unique<Container>("input-container");
    box->styles().padding = Spacing::all(1);
    box->styles().max_height = 12;
    auto area = std::make_unique<TextArea>("input");
    area->styles().max_height = 10;
    area->set_tab_behavior(TabBehavior::Indent);
    area->focus();
    // The pointer is taken before the move, and it stays valid for as long as the app owns the
    // widget.
    input = area.get();
    box->mount(std::move(area));
    out.push_back(std::move(box));
    return out;
  }
  Awaitable<void> on_key(KeyEvent& e) override {
    app_keys.push_back(e.key);
    if (e.key == "ctrl+q") exit();
    co_return;
  }
  RichLog& log() { return query_one<RichLog>("#output-area"); }
  TextArea* input = nullptr;
  std::vector<std::string> app_keys;
};

// Runs `body` on the loop until it ends.
template <class F>
void run(F body) {
  run_until_complete(body());
}

}  // namespace zemble::tui::testing
