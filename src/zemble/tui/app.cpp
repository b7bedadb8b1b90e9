// The application's run: one reader coroutine turns stdin bytes into events, one dispatcher
// coroutine handles them in order (a handler that awaits holds the following events back, so keys
// are never reordered), SIGWINCH resizes, and redraws are coalesced into one per loop turn.
#include "zemble/tui/app.hpp"

#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>

#include "zemble/logger.hpp"
#include "zemble/tui/terminal.hpp"
#include "zemble/tui/utf8.hpp"

namespace zemble::tui {

// stopped is checked in the handlers because cancel() cannot recall a handler that is already
// queued after expiry. The flag keeps such a handler from firing after stop().
struct TimerHandle::State {
  explicit State(asio::io_context& ctx) : timer(ctx) {}
  asio::steady_timer timer;
  bool stopped = false;
};

void TimerHandle::stop() {
  // stop() on an empty handle does nothing.
  if (!state) return;
  state->stopped = true;
  state->timer.cancel();
}

namespace {

// This is how long bytes the decoder holds as an unfinished sequence wait for more input before
// they are flushed as events.
constexpr auto kEscapeWait = std::chrono::milliseconds(30);
// With as_tuple, these awaits return error codes instead of throwing, so a cancelled timer is an
// ordinary wake-up.
constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

// The walk is pre-order, parent before children. This order sets the Tab order and, reversed, the
// wheel hit order.
void collect(Widget& w, std::vector<Widget*>& out) {
  out.push_back(&w);
  for (const auto& c : w.children()) collect(*c, out);
}

Widget* find_id(Widget& w, std::string_view id) {
  if (w.id() == id) return &w;
  for (const auto& c : w.children())
    if (Widget* f = find_id(*c, id)) return f;
  return nullptr;
}

// The text a key types when it is given by name in tests: single characters and "space".
std::string character_of(std::string_view key) {
  if (key == "space") return " ";
  std::size_t pos = 0;
  if (key.empty()) return {};
  utf8_next(key, pos);
  // Only a name that is exactly one UTF-8 character yields text. "a" gives "a", but for "enter"
  // pos stops at 1, not 5, so it gives "".
  return pos == key.size() ? std::string(key) : std::string();
}

}  // namespace

// The three coroutines share State through a shared_ptr. Setting done, from run_async or ~App,
// ends each of them when it next resumes.
struct AppRunner {
  struct State {
    explicit State(asio::io_context& ctx)
        : input(ctx),
          winch(ctx, SIGWINCH),
          escape_timer(ctx),
          wake(ctx, asio::steady_timer::time_point::max()),
          exit_timer(ctx, asio::steady_timer::time_point::max()) {}
    asio::posix::stream_descriptor input;
    asio::signal_set winch;
    asio::steady_timer escape_timer;
    // wake and exit_timer never expire on their own; cancelling them is how dispatch and run_async
    // are woken.
    asio::steady_timer wake;
    asio::steady_timer exit_timer;
    KeyDecoder decoder;
    std::deque<InputEvent> queue;
    bool done = false;
  };

  static void push(const std::shared_ptr<State>& st, std::vector<InputEvent> evs) {
    for (auto& e : evs) st->queue.push_back(std::move(e));
    // If dispatch is busy, the cancel finds no wait and does nothing. dispatch still sees the
    // queue at the top of its loop.
    if (!st->queue.empty()) st->wake.cancel();
  }

  static Awaitable<void> read_input(App* app, std::shared_ptr<State> st) {
    std::vector<char> buf(65536);
    while (!st->done) {
      auto [ec, n] = co_await st->input.async_read_some(asio::buffer(buf), as_tuple_awaitable);
      if (st->done) co_return;
      if (ec) {
        // The terminal went away: nothing more can be read, so the run ends.
        app->exit();
        co_return;
      }
      // New bytes may complete the held sequence, so the pending flush is cancelled. Its handler
      // then gets an error and pushes nothing.
      st->escape_timer.cancel();
      push(st, st->decoder.feed(std::string_view(buf.data(), n)));
      if (st->decoder.has_pending()) {
        st->escape_timer.expires_after(kEscapeWait);
        st->escape_timer.async_wait([st](const std::error_code& e) {
          if (!e && !st->done) push(st, st->decoder.flush());
        });
      }
    }
  }

  static Awaitable<void> watch_resize(App* app, std::shared_ptr<State> st) {
    while (!st->done) {
      auto [ec, sig] = co_await st->winch.async_wait(as_tuple_awaitable);
      if (st->done || ec) co_return;
      Size s = app->terminal_->size();
      app->terminal_->resized(s);
      app->resize(s);
    }
  }

  static Awaitable<void> dispatch(App* app, std::shared_ptr<State> st) {
    while (!st->done) {
      if (st->queue.empty()) {
        // The expiry is reset to max before every wait, so each wait ends only through push().
        st->wake.expires_at(asio::steady_timer::time_point::max());
        co_await st->wake.async_wait(as_tuple_awaitable);
        continue;
      }
      InputEvent ev = std::move(st->queue.front());
      st->queue.pop_front();
      std::exception_ptr error;
      try {
        // deliver is awaited, so a handler that awaits holds back the events behind it.
        co_await app->deliver(std::move(ev));
      } catch (...) {
        error = std::current_exception();
      }
      if (st->done) co_return;
      // A cancelled handler is ignored. Any other error is stored and ends the run.
      if (error && !is_cancelled(error)) {
        // Like any failed event handler: the run ends and the error is reported by run_async.
        app->handler_error_ = error;
        app->exit();
      }
    }
  }
};

App::App() : screen_(std::make_unique<Container>("screen")) {
  screen_->styles().height_mode = HeightMode::Fill;
}

App::~App() {
  // Marking the state done stops the coroutines and any posted redraw from touching this App after
  // it is destroyed.
  if (run_state_) static_cast<AppRunner::State*>(run_state_.get())->done = true;
  screen_.reset();
}

std::vector<std::unique_ptr<Widget>> App::compose() { return {}; }
Awaitable<void> App::on_mount() { co_return; }
Awaitable<void> App::on_key(KeyEvent&) { co_return; }
void App::on_paste(PasteEvent&) {}
void App::on_resize(const ResizeEvent&) {}

Widget& App::query_one(std::string_view selector) {
  std::string_view id = selector;
  // Only "#id" and a bare id are matched, by depth-first search; anything else throws NoMatches.
  if (!id.empty() && id[0] == '#') id.remove_prefix(1);
  if (Widget* w = find_id(*screen_, id)) return *w;
  throw NoMatches("no widget matches " + std::string(selector));
}

void App::set_focus(Widget* w) {
  // Setting the focus to the widget that already has it causes no redraw.
  if (focused_ == w) return;
  focused_ = w;
  refresh();
}

void App::exit() {
  // The flag covers exit() calls made before run_async waits. A cancel with no pending wait does
  // nothing, so run_async checks the flag.
  exit_requested_ = true;
  if (run_state_) static_cast<AppRunner::State*>(run_state_.get())->exit_timer.cancel();
}

void App::call_later(std::function<void()> fn) { asio::post(loop(), std::move(fn)); }

TimerHandle App::set_timer(std::chrono::steady_clock::duration delay, std::function<void()> fn) {
  TimerHandle h{std::make_shared<TimerHandle::State>(loop())};
  h.state->timer.expires_after(delay);
  h.state->timer.async_wait([s = h.state, fn = std::move(fn)](const std::error_code& ec) {
    if (!ec && !s->stopped) fn();
  });
  return h;
}

namespace {
// Re-arms the interval timer after each run; the pending handler keeps the state alive until
// stop() cancels it.
void arm_interval(std::shared_ptr<TimerHandle::State> s,
                  std::chrono::steady_clock::duration interval,
                  std::shared_ptr<std::function<void()>> fn) {
  s->timer.expires_after(interval);
  s->timer.async_wait([s, interval, fn](const std::error_code& ec) {
    if (ec || s->stopped) return;
    (*fn)();
    // stopped is checked again because fn itself may have called stop().
    if (!s->stopped) arm_interval(s, interval, fn);
  });
}
}  // namespace

TimerHandle App::set_interval(std::chrono::steady_clock::duration interval,
                              std::function<void()> fn) {
  TimerHandle h{std::make_shared<TimerHandle::State>(loop())};
  // fn is kept in a shared_ptr, so every re-arm shares one function object.
  arm_interval(h.state, interval, std::make_shared<std::function<void()>>(std::move(fn)));
  return h;
}

void App::refresh() {
  // Calls made before the posted draw runs return early, so many refreshes give one draw. Without
  // a terminal, as in headless runs, nothing is drawn.
  if (!terminal_ || redraw_pending_) return;
  redraw_pending_ = true;
  // The weak_ptr drops a draw that runs after the run state is gone.
  asio::post(loop(), [this, st = std::weak_ptr<void>(run_state_)] {
    auto alive = st.lock();
    if (!alive || static_cast<AppRunner::State*>(alive.get())->done) return;
    redraw_pending_ = false;
    draw_now();
  });
}

void App::mount_tree() {
  screen_->attach(this);
  for (auto& w : compose()) screen_->mount(std::move(w));
  // When no widget has the focus yet, it goes to the first focusable, enabled widget in pre-order.
  if (!focused_) {
    std::vector<Widget*> all;
    collect(*screen_, all);
    for (Widget* w : all)
      if (w->can_focus() && !w->disabled()) {
        set_focus(w);
        break;
      }
  }
}

const CellGrid& App::render() {
  grid_ = CellGrid(size_.width, size_.height);
  screen_->paint(grid_, {0, 0, size_.width, size_.height}, Style{});
  return grid_;
}

void App::draw_now() {
  if (terminal_) terminal_->present(render());
}

Awaitable<void> App::dispatch_key(KeyEvent& event) {
  // The key bubbles from the focused widget up through its parents, skipping disabled ones. Each
  // widget gets on_key and then its default handling, and a stopped event ends the bubbling.
  for (Widget* w = focused_; w; w = w->parent()) {
    if (w->disabled()) continue;
    co_await w->on_key(event);
    if (!event.default_prevented() && !event.is_stopped() && w->handle_default_key(event))
      event.stop();
    if (event.is_stopped()) co_return;
  }
  co_await on_key(event);
  if (event.is_stopped() || event.default_prevented()) co_return;
  // Keys nobody claimed: offered to widgets that cannot take the focus (the log's scroll keys),
  // and Tab moves the focus.
  std::vector<Widget*> all;
  collect(*screen_, all);
  for (Widget* w : all) {
    if (w->can_focus() || w->disabled()) continue;
    if (w->handle_default_key(event)) co_return;
  }
  if (event.key == "tab" || event.key == "shift+tab") {
    std::vector<Widget*> focusable;
    for (Widget* w : all)
      if (w->can_focus() && !w->disabled()) focusable.push_back(w);
    if (focusable.empty()) co_return;
    auto it = std::find(focusable.begin(), focusable.end(), focused_);
    // With focusable [A, B, C] and B focused, shift+tab gives (1+3-1)%3 = 0, which is A. If the
    // focused widget is not in the list, i starts at 0, so tab picks B.
    std::size_t i = it == focusable.end() ? 0 : static_cast<std::size_t>(it - focusable.begin());
    i = event.key == "tab" ? (i + 1) % focusable.size()
                           : (i + focusable.size() - 1) % focusable.size();
    set_focus(focusable[i]);
  }
}

void App::dispatch_paste(PasteEvent& event) {
  // Paste bubbles the same way as keys, but nothing is awaited.
  for (Widget* w = focused_; w; w = w->parent()) {
    if (w->disabled()) continue;
    w->on_paste(event);
    if (!event.default_prevented() && !event.is_stopped() && w->handle_default_paste(event))
      event.stop();
    if (event.is_stopped()) return;
  }
  on_paste(event);
}

void App::wheel(int x, int y, int lines) {
  std::vector<Widget*> all;
  collect(*screen_, all);
  // The walk is in reverse pre-order, so later and deeper widgets are tried first. It stops at the
  // first widget whose region holds the point and which takes the lines.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    const Region& r = (*it)->last_region();
    if (x >= r.x && x < r.right() && y >= r.y && y < r.bottom() && (*it)->on_wheel(lines)) return;
  }
}

void App::resize(Size size) {
  size_ = size;
  on_resize(ResizeEvent{size});
  refresh();
}

Awaitable<void> App::deliver(InputEvent ev) {
  switch (ev.kind) {
    case InputEvent::Kind::Key: {
      KeyEvent k(std::move(ev.key), std::move(ev.character));
      co_await dispatch_key(k);
      break;
    }
    case InputEvent::Kind::Paste: {
      PasteEvent p(std::move(ev.text));
      dispatch_paste(p);
      break;
    }
    case InputEvent::Kind::WheelUp:
      wheel(ev.x, ev.y, -3);
      break;
    case InputEvent::Kind::WheelDown:
      wheel(ev.x, ev.y, 3);
      break;
  }
  // Every event ends with a refresh, whatever kind it was.
  refresh();
}

// For tests: there is no terminal, so nothing is drawn and events come through press, type_text,
// paste or feed_input.
Awaitable<void> App::start_headless(Size size) {
  size_ = size;
  mount_tree();
  mounted_ = true;
  co_await on_mount();
}

Awaitable<void> App::press(std::string key) {
  std::string ch = character_of(key);
  KeyEvent e(std::move(key), std::move(ch));
  co_await dispatch_key(e);
}

Awaitable<void> App::type_text(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = utf8_next(text, pos);
    // A newline becomes "enter", a space becomes "space", and any other code point is pressed as
    // its one-character name.
    if (cp == '\n') {
      co_await press("enter");
    } else if (cp == ' ') {
      co_await press("space");
    } else {
      std::string s;
      utf8_append(s, cp);
      co_await press(s);
    }
  }
}

Awaitable<void> App::paste(std::string text) {
  PasteEvent p(std::move(text));
  dispatch_paste(p);
  co_return;
}

Awaitable<void> App::feed_input(std::string_view bytes) {
  for (auto& ev : decode_input(bytes)) co_await deliver(std::move(ev));
}

Awaitable<void> App::run_async() {
  terminal_ = std::make_unique<Terminal>();
  auto st = std::make_shared<AppRunner::State>(loop());
  run_state_ = st;
  running_ = true;
  std::exception_ptr error;
  try {
    // The descriptor is duplicated, so closing the stream later leaves the terminal's own
    // descriptor open.
    st->input.assign(::dup(terminal_->input_fd()));
    size_ = terminal_->size();
    mount_tree();
    mounted_ = true;
    // on_mount runs before the reader, the resize watcher and the dispatcher are spawned.
    co_await on_mount();
    draw_now();
    asio::co_spawn(loop(), AppRunner::read_input(this, st), asio::detached);
    asio::co_spawn(loop(), AppRunner::watch_resize(this, st), asio::detached);
    asio::co_spawn(loop(), AppRunner::dispatch(this, st), asio::detached);
    if (!exit_requested_) co_await st->exit_timer.async_wait(as_tuple_awaitable);
  } catch (...) {
    error = std::current_exception();
  }
  // This clean-up runs after a normal exit and after an error alike. Every wait is cancelled so
  // the coroutines see done and stop.
  st->done = true;
  std::error_code ignored;
  st->input.cancel(ignored);
  st->input.close(ignored);
  st->winch.cancel(ignored);
  st->escape_timer.cancel();
  st->wake.cancel();
  running_ = false;
  terminal_.reset();  // gives the terminal back and replays captured output
  if (error && !is_cancelled(error)) {
    zemble::logger::get_logger("tui")->error("terminal interface stopped by an error");
    std::rethrow_exception(error);
  }
  // A handler error that dispatch stored is raised only after the terminal has been given back.
  if (handler_error_) std::rethrow_exception(handler_error_);
}

// Blocks the calling thread, running the loop until run_async ends.
void App::run() { run_until_complete(run_async()); }

}  // namespace zemble::tui
