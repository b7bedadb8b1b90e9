/*
 * Builds the terminal application's screen, handles quit, reset and resize, and switches the input
 * pane between a busy state with an animated spinner and a ready state. Output reaches the log
 * through hooks installed into utils, which first replays whatever was printed before the screen
 * existed; the destructor removes those hooks and clears a shared alive flag. disable_input starts
 * the spinner task and enable_input cancels it. wait_for_input and get_choice park a coroutine on
 * an InputFuture, which the input pane resolves and a reset cancels. Free helpers compute frame
 * text, busy text, placeholders and height limits.
 */
#include "zemble/zemble_tui.hpp"

#include <algorithm>
#include <cctype>
#include <random>

#include "zemble/config/tips.hpp"
#include "zemble/env.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/task_control.hpp"
#include "zemble/tui/rich_log.hpp"
#include "zemble/tui/style.hpp"
#include "zemble/utils.hpp"

namespace zemble {

namespace {

// Eight frames, matching the modulo 8 in spinner_line.
const char* const kFrames[] = {"⢎ ", "⠎⠁", "⠊⠑", "⠈⠱", " ⡱", "⢀⡰", "⢄⡠", "⢆⡀"};

// An unparseable colour text yields a default Color instead of failing.
tui::Color color(const char* text) { return tui::parse_color(text).value_or(tui::Color{}); }

std::string lower(std::string s) {
  // Casting through unsigned char keeps tolower/toupper defined for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One tip drawn uniformly at random, none when there are no tips.
std::optional<std::string> choose_tip() {
  if (config::TIPS.empty()) return std::nullopt;
  // Seeded once per process. The empty check above keeps size() - 1 from wrapping.
  static std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, config::TIPS.size() - 1);
  return config::TIPS[pick(rng)];
}

}  // namespace

// --- InputFuture ---

struct InputFuture::State {
  std::optional<std::string> result;
  bool cancelled = false;
  Channel<int> wake;
};

// Each new future gets fresh state; copies share it.
InputFuture::InputFuture() : state_(std::make_shared<State>()) {}
bool InputFuture::done() const { return state_->result.has_value() || state_->cancelled; }
bool InputFuture::cancelled() const { return state_->cancelled; }

void InputFuture::set_result(std::string text) {
  // Whichever of result or cancel comes first wins, and later calls are ignored. The send wakes
  // the waiter.
  if (done()) return;
  state_->result = std::move(text);
  state_->wake.send(0);
}

void InputFuture::cancel() {
  if (done()) return;
  state_->cancelled = true;
  state_->wake.send(0);
}

Awaitable<std::string> InputFuture::wait() const { return wait_on(state_); }

// Takes the state by value: the future object may be replaced while its waiter sleeps.
Awaitable<std::string> InputFuture::wait_on(std::shared_ptr<State> state) {
  while (!state->result && !state->cancelled) co_await state->wake.receive();
  // The loop re-checks after every wake, so a stray wake cannot return early. A cancelled future
  // throws Cancelled to its waiter.
  if (state->cancelled) throw Cancelled();
  co_return *state->result;
}

// --- pure helpers ---

InputMaxHeights input_max_heights(long long rows) {
  // Floor division, as the row count may come from anywhere.
  long long half = rows >= 0 ? rows / 2 : -((-rows + 1) / 2);
  // Example: 30 rows give 15 and 13; 10 rows give 5, clamped to 12, so 12 and 10; -7 rows give 12.
  // The upper bound keeps the int cast in range.
  int container = static_cast<int>(std::clamp<long long>(half, 12, 1 << 20));
  return {container, container - 2};
}

std::string spinner_line(long long counter, const std::string& message,
                         const std::optional<std::string>& action) {
  // The double modulo keeps the index in 0..7 for negative counters: -1 maps to 7.
  std::string line = kFrames[((counter % 8) + 8) % 8];
  line += "  " + message;
  if (action && !action->empty()) line += " (" + *action + ")";
  return line + "...";
}

std::string busy_text(const std::string& line, const std::optional<std::string>& tip) {
  if (tip && !tip->empty()) return line + "\n\nTIP: " + *tip;
  return line;
}

std::string choice_placeholder(const std::vector<std::string>& keys) {
  // Example: keys y, n, a give "Press 'Y' or 'N' or 'A' to make your choice".
  std::string list;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) list += " or ";
    list += "'" + upper(keys[i]) + "'";
  }
  return "Press " + list + " to make your choice";
}

// --- the application ---

ZembleTui::ZembleTui(SessionRecord& record, StartupHooks hooks)
    : session_record(record), hooks_(std::move(hooks)) {
  logger::setup_logging(env::logging_level());
}

ZembleTui::~ZembleTui() {
  // Hooks are cleared first, so later cout calls queue instead of reaching this object. The
  // cleared flag makes a spinner that resumes later return without touching the pane.
  utils::set_ui_hooks({});
  *alive_ = false;
  if (spinner_task) spinner_task->cancel();
}

std::vector<std::unique_ptr<tui::Widget>> ZembleTui::compose() {
  screen().styles().background = color("#2f2f2f");

  auto log = std::make_unique<tui::RichLog>("output-area", /*wrap=*/true, /*auto_scroll=*/true);
  log->styles().color = color("#ffffff");
  log->styles().padding = tui::Spacing::all(1);
  log->styles().height_mode = tui::HeightMode::Fill;

  // The initial 12 and 10 equal what input_max_heights gives for any terminal of 25 rows or fewer.
  auto container = std::make_unique<tui::Container>("input-container");
  container->styles().background = color("#3f3f3f");
  container->styles().padding = tui::Spacing::all(1);
  container->styles().height_mode = tui::HeightMode::Auto;
  container->styles().max_height = 12;

  auto pane = std::make_unique<InputPane>("input");
  pane->styles().background = color("#2f2f2f");
  pane->styles().color = color("#ffffff");
  pane->styles().min_height = 1;
  pane->styles().max_height = 10;
  pane->styles().height_mode = tui::HeightMode::Auto;
  pane->set_tab_behavior(tui::TabBehavior::Indent);
  pane->focus();
  // A raw pointer to the pane, which the container owns once mounted.
  input = pane.get();
  container->mount(std::move(pane));

  std::vector<std::unique_ptr<tui::Widget>> tree;
  tree.push_back(std::move(log));
  tree.push_back(std::move(container));
  return tree;
}

Awaitable<void> ZembleTui::on_key(tui::KeyEvent& event) {
  // Quitting returns at once. Any key other than these two is left for default handling.
  if (event.key == "ctrl+q" || event.key == "meta+q") {
    event.prevent_default();
    event.stop();
    exit();
    co_return;
  }
  if (event.key == "ctrl+r") {
    event.prevent_default();
    event.stop();
    co_await abort_process();
  }
}

void ZembleTui::on_resize(const tui::ResizeEvent& event) {
  std::optional<long long> rows;
  // A zero or negative height leaves rows unset, so the screen's height or 24 is used instead.
  if (event.size.height > 0) rows = event.size.height;
  update_input_max_heights(rows);
}

void ZembleTui::update_input_max_heights(std::optional<long long> console_rows) {
  try {
    long long rows = console_rows ? *console_rows : (size().height > 0 ? size().height : 24);
    InputMaxHeights limits = input_max_heights(rows);
    try {
      // query_one throws before compose. Each step swallows its own failure so the other still
      // applies.
      query_one("#input-container").styles().max_height = limits.container;
    } catch (...) {
    }
    if (input) {
      try {
        input->styles().max_height = limits.textarea;
      } catch (...) {
      }
    }
  } catch (...) {
  }
}

void ZembleTui::print(const tui::StyledText& text, const std::string&) {
  query_one<tui::RichLog>(kOutputArea).write(text);
}

void ZembleTui::print(const std::string& text, const std::string& style) {
  auto& log = query_one<tui::RichLog>(kOutputArea);
  // The style comparison ignores letter case, so "Markdown" also renders as Markdown.
  if (lower(style) == "markdown") {
    log.write_markdown(text);
  } else {
    log.write(tui::StyledText(text, style));
  }
}

void ZembleTui::install_ui_hooks() {
  utils::set_ui_hooks({
      // utils::cout hands a plain text over as one piece carrying the style; a styled text the
      // caller built goes to the log unchanged.
      [this](const tui::StyledText& text, const std::string& style) {
        // Example: utils::cout("**x**", "markdown") arrives as one piece styled "markdown" and
        // goes to the text overload, which renders it as Markdown.
        if (text.pieces.size() == 1 && lower(text.pieces[0].style) == lower(style)) {
          print(text.pieces[0].text, style);
        } else {
          print(text, style);
        }
      },
      [this] { enable_input(); },
  });
  // What was printed before the screen existed goes to the log first.
  for (const auto& out : utils::take_unprinted_output()) print(out.text, out.style);
}

void ZembleTui::disable_input(std::string custom_message) {
  spinner_message = std::move(custom_message);
  // A new tip is drawn on every call. A spinner that is already running reads the message and tip
  // each frame, so it shows the new values.
  current_tip = choose_tip();
  if (input) {
    input->set_disabled(true);
    input->styles().opacity = 0.5;
    input->styles().background = color("#404040");
  }
  start_spinner();
}

void ZembleTui::enable_input(std::string placeholder) {
  // Cancelling the spinner first keeps it from overwriting the placeholder text set below on its
  // next frame.
  stop_spinner();
  spinner_action.reset();
  current_tip.reset();
  if (!input) return;
  input->set_text("");
  input->set_placeholder(std::move(placeholder));
  input->set_disabled(false);
  input->styles().opacity = 1.0;
  input->styles().background = color("#2f2f2f");
  input->focus();
}

void ZembleTui::start_spinner() {
  // A running spinner is kept; a finished one is replaced.
  if (spinner_task && !spinner_task->done()) return;
  spinner_task = utils::background_task(run_spinner());
}

void ZembleTui::stop_spinner() {
  if (!spinner_task) return;
  spinner_task->cancel();
  spinner_task.reset();
}

Awaitable<void> ZembleTui::run_spinner() {
  // The frame keeps its own reference to the flag, so the flag outlives the application.
  auto alive = alive_;
  // Cancelled before the first frame: leave the pane's text as the canceller set it.
  co_await check_cancelled();
  for (long long counter = 0;; ++counter) {
    // A sleep that finished just before the application went away still resumes us.
    if (!*alive) co_return;
    if (input)
      input->set_text(
          busy_text(spinner_line(counter, spinner_message, spinner_action), current_tip));
    std::exception_ptr stop;
    try {
      co_await sleep_for(std::chrono::milliseconds(100));
    } catch (...) {
      stop = std::current_exception();
    }
    if (stop) {
      // On cancellation or any other failure of the sleep, the busy text is cleared while the
      // application still exists, then the exception is rethrown so the task ends.
      if (*alive && input) input->set_text("");
      std::rethrow_exception(stop);
    }
  }
}

Awaitable<std::string> ZembleTui::wait_for_input() {
  InputFuture future;
  // Replaces any earlier future. An earlier waiter keeps its own state, because wait_on holds the
  // state by value.
  input_future = future;
  co_return co_await future.wait();
}

Awaitable<std::string> ZembleTui::get_choice(std::optional<std::vector<std::string>> keys) {
  std::vector<std::string> accepted;
  if (keys && !keys->empty()) {
    // Keys are lower-cased for the input pane's comparison. A missing or empty list means y and n.
    for (const auto& k : *keys) accepted.push_back(lower(k));
  } else {
    accepted = {"y", "n"};
  }
  picker_keys = accepted;
  // PICKER mode is set before the pane is enabled, so the first key typed is read as a choice.
  session_record.workflow.input_mode = InputMode::PICKER;
  enable_input(choice_placeholder(accepted));
  co_return co_await wait_for_input();
}

}  // namespace zemble
