#pragma once
// The application object: owns the widget tree, the screen and the keyboard focus; reads the
// terminal through the loop (zemble::loop()) and draws after events. Subclass it: compose() builds
// the tree, on_mount() runs once after, on_key()/on_resize() serve the whole application.
//
// Running for real: run() (or co_await run_async()) takes over the terminal (ncursesw, raw
// mode with IXON off, bracketed paste and mouse wheel reporting on) and gives it back on exit and
// on fatal signals. While it runs, output written to stdout/stderr by anyone is kept in a file
// and printed after the screen is released.
// Running in tests: start_headless(size) mounts without a terminal; press()/paste()/feed_input()
// deliver events; screen_text() shows what would be on the screen.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zemble/support/task.hpp"
#include "zemble/tui/cell_grid.hpp"
#include "zemble/tui/events.hpp"
#include "zemble/tui/keys.hpp"
#include "zemble/tui/widget.hpp"

namespace zemble::tui {

class Terminal;

// query_one found nothing, or something of another type.
struct NoMatches : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A timer made by set_timer/set_interval; stop() cancels it (safe to call twice or after it ran).
class TimerHandle {
 public:
  void stop();
  struct State;
  std::shared_ptr<State> state;
};

class App {
 public:
  App();
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- for subclasses ---
  // Builds the widgets placed on the screen, top to bottom. Called once, before on_mount.
  virtual std::vector<std::unique_ptr<Widget>> compose();
  // Called once after compose; the first key is handled after it returns.
  virtual Awaitable<void> on_mount();
  // Keys that no widget stopped. The default does nothing.
  virtual Awaitable<void> on_key(KeyEvent& event);
  // Pastes that no widget stopped. The default does nothing.
  virtual void on_paste(PasteEvent& event);
  // The terminal changed size (size() already holds the new size).
  virtual void on_resize(const ResizeEvent& event);

  // --- services ---
  // The screen's size in cells.
  Size size() const { return size_; }
  // The root widget (the screen): vertical layout; its styles are the screen's.
  Widget& screen() { return *screen_; }
  // Finds a widget by "#id" (or a bare id) anywhere in the tree; throws NoMatches.
  Widget& query_one(std::string_view selector);
  template <class T>
  T& query_one(std::string_view selector) {
    if (auto* w = dynamic_cast<T*>(&query_one(selector))) return *w;
    throw NoMatches("widget " + std::string(selector) + " has another type");
  }
  Widget* focused() const { return focused_; }
  void set_focus(Widget* w);
  // Ends the run: run()/run_async() return on a coming loop turn. Safe to call more than once.
  void exit();
  bool is_running() const { return running_; }
  // Runs `fn` on a coming loop turn.
  void call_later(std::function<void()> fn);
  // Runs `fn` once after `delay` / every `interval`, on the loop, until stopped.
  TimerHandle set_timer(std::chrono::steady_clock::duration delay, std::function<void()> fn);
  TimerHandle set_interval(std::chrono::steady_clock::duration interval, std::function<void()> fn);
  // Asks for a redraw on a coming loop turn (widgets call it through Widget::refresh).
  void refresh();

  // --- running ---
  // Takes the terminal, composes, mounts and serves events until exit(); then restores the
  // terminal. An error escaping an event handler ends the run and is rethrown here.
  Awaitable<void> run_async();
  void run();  // run_until_complete(run_async())

  // --- tests (no terminal) ---
  Awaitable<void> start_headless(Size size);
  // Delivers one key by name ("ctrl+r", "a", "space" ...); printable names type their character.
  Awaitable<void> press(std::string key);
  Awaitable<void> type_text(std::string_view text);  // one key per character
  Awaitable<void> paste(std::string text);
  // Decodes raw terminal bytes and delivers the events, as the real input path does.
  Awaitable<void> feed_input(std::string_view bytes);
  void resize(Size size);
  void wheel(int x, int y, int lines);
  // Draws the tree and returns the grid / its text.
  const CellGrid& render();
  std::string screen_text() { return render().to_string(); }

  // Delivers a key to the focused widget and then each parent (disabled widgets are skipped):
  // on_key, then the widget's default handling unless prevented, until stopped; then to the
  // application's on_key. A key still neither stopped nor prevented is offered to the widgets
  // that cannot take the focus (the log's PageUp/PageDown), and Tab/Shift+Tab move the focus.
  Awaitable<void> dispatch_key(KeyEvent& event);
  // Pastes go to the focused widget and its parents (on_paste, then default) until stopped,
  // then to the application's on_paste.
  void dispatch_paste(PasteEvent& event);

 private:
  void mount_tree();
  void draw_now();
  Awaitable<void> deliver(InputEvent ev);

  std::unique_ptr<Widget> screen_;
  Widget* focused_ = nullptr;
  Size size_{80, 24};
  CellGrid grid_;
  bool running_ = false;
  bool mounted_ = false;
  bool redraw_pending_ = false;
  bool exit_requested_ = false;
  std::unique_ptr<Terminal> terminal_;
  std::shared_ptr<void> run_state_;  // asio objects of a real run (kept out of this header)
  std::exception_ptr handler_error_;
  friend struct AppRunner;
};

}  // namespace zemble::tui
