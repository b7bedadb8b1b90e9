// The input pane. Completion sessions follow one design: candidates computed at the first Tab on
// a token, the first (Shift+Tab: last) written at once, further Tabs stepping with wrap-around.
// Submissions, pastes, history recalls and picker keys end every session, and a session also
// remembers what it last wrote and continues only while that still stands where it wrote it.
// Without both, a Tab after the text was replaced (by a recall, or by a workflow) would write a
// stale candidate over unrelated text at the remembered positions.
#include "zemble/input_pane.hpp"

#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "zemble/command_handlers/settings_words.hpp"
#include "zemble/command_table.hpp"
#include "zemble/completions.hpp"
#include "zemble/env.hpp"
#include "zemble/logger.hpp"
#include "zemble/state.hpp"
#include "zemble/support/process.hpp"
#include "zemble/support/pytext.hpp"
#include "zemble/task_control.hpp"
#include "zemble/utils.hpp"
#include "zemble/zemble_tui.hpp"

namespace zemble {

namespace {

// Besides \n and \r, the vertical tab, form feed, control codes 0x1C to 0x1E, 0x85 and the two
// Unicode line and paragraph separators end a line, so count_paste_lines counts each of them.
bool _is_line_break(char32_t c) {
  switch (c) {
    case U'\n': case U'\r': case 0x0B: case 0x0C: case 0x1C: case 0x1D: case 0x1E:
    case 0x85: case 0x2028: case 0x2029:
      return true;
    default:
      return false;
  }
}

// These keys submit through handle_ctrl_enter, which takes multi-line text; plain "enter" goes to
// handle_enter instead.
bool _is_submit_key(std::string_view key) {
  return key == "ctrl+j" || key == "ctrl+s" || key == "ctrl+enter" || key == "ctrl+return" || key == "meta+s" ||
         key == "meta+enter";
}

// Editing keys end the completion sessions before they take effect.
bool _is_editing_key(std::string_view key) {
  // Cursor moves and deletions count as edits, and so does a single printable character, but a
  // lone space-like character does not; longer key names such as "tab" are never edits, so Tab
  // itself does not end a session.
  if (key == "left" || key == "right" || key == "home" || key == "end" || key == "backspace" || key == "delete") {
    return true;
  }
  std::u32string k = to_u32(key);
  return k.size() == 1 && !is_unicode_space(k[0]);
}

std::string _replace_all(std::string text, std::string_view from, std::string_view to) {
  // An empty pattern returns the text unchanged; find("") would otherwise match at every position
  // without advancing.
  if (from.empty()) return text;
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, pos)) {
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  // With no match the input is returned without building a copy; otherwise the tail after the last
  // match is appended, e.g. "a[p]b[p]" with "[p]" to "X" gives "aXbX".
  if (pos == 0) return text;
  out.append(text, pos);
  return out;
}

InputMode _mode() { return get_workflow_state().input_mode; }

// The running application's pending answer and the keys of its pending choice; without a running
// application nothing is pending and no key is accepted.
bool input_future_pending() {
  ZembleTui* tui = get_state().tui;
  // A future that is already done counts as nothing pending, so a second submission cannot set its
  // result again.
  return tui && tui->input_future && !tui->input_future->done();
}

void resolve_input_future(const std::string& text) {
  if (input_future_pending()) get_state().tui->input_future->set_result(text);
}

std::vector<std::string> current_picker_keys() {
  ZembleTui* tui = get_state().tui;
  // With no application or no picker keys the list is empty, and handle_picker then accepts no
  // key.
  if (!tui || !tui->picker_keys) return {};
  return *tui->picker_keys;
}

std::vector<std::string> _directive_names() {
  std::vector<std::string> names;
  for (const auto& [name, spec] : env::CLI_DIRECTIVES.items()) names.push_back(name);
  return names;
}

bool _directive_accepts_value(const std::string& name) {
  auto it = env::CLI_DIRECTIVES.find(name);
  // A directive without an `accept_value` entry counts as taking no value, so completion writes a
  // trailing space instead of "(".
  return it != env::CLI_DIRECTIVES.end() && it->value("accept_value", false);
}

bool _on_path(const std::string& program) {
  // Each PATH entry is tried in order; empty entries are skipped, so an entry such as the middle
  // of "/usr/bin::/bin" never searches the current directory, and a file counts only when access()
  // reports it executable.
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (dir.empty()) continue;
    if (::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The clipboard's text through the platform's clipboard tool, or nullopt when no such tool is
// available. A tool that fails to read counts as an empty clipboard (logged).
Awaitable<std::optional<std::string>> _read_clipboard() {
  // Tools in order: wl-paste under Wayland, xclip then xsel under X, pbpaste last; the first one
  // found on PATH decides the result, and its failure does not lead to trying the next tool.
  std::vector<std::vector<std::string>> tools;
  if (std::getenv("WAYLAND_DISPLAY")) tools.push_back({"wl-paste", "--no-newline"});
  if (std::getenv("DISPLAY")) {
    tools.push_back({"xclip", "-selection", "clipboard", "-o"});
    tools.push_back({"xsel", "--clipboard", "--output"});
  }
  tools.push_back({"pbpaste"});
  for (auto& argv : tools) {
    if (!_on_path(argv[0])) continue;
    ProcessOptions opts;
    opts.timeout = std::chrono::seconds(5);
    ProcessResult r = co_await run_process(argv, opts);
    if (r.ok()) co_return std::move(r.stdout_text);
    logger::get_logger("input_pane")->warn("clipboard read with {} failed: {}", argv[0],
                                               r.error.value_or(r.stderr_text));
    // A failed read yields an empty text, which _append_clipboard treats as nothing to add, unlike
    // nullopt, which reports that no clipboard tool is available.
    co_return std::string();
  }
  co_return std::nullopt;
}

// True when `written` still stands at `start` of `text`.
bool _still_written(std::u32string_view text, std::size_t start, std::u32string_view written) {
  // substr clamps at the end of the text, so a text that was cut short compares shorter than
  // `written` and fails.
  return start <= text.size() && text.substr(start, written.size()) == written;
}

std::size_t _step(std::size_t index, std::size_t count, bool backwards) {
  // Wrap-around with count 3: forward from 2 gives 0 and backwards from 0 gives 2; count must be
  // above zero, which every caller checks first.
  return backwards ? (index + count - 1) % count : (index + 1) % count;
}

}  // namespace

// --- pure text rules ---

std::size_t index_from_location(std::u32string_view text, long long row, long long column) {
  // Rows past the last line clamp to the last line, and columns clamp to that line's length: in
  // "ab\ncd", row 1 column 9 gives 3 + 2 = 5.
  std::size_t index = 0;
  long long r = 0;
  std::size_t line_start = 0;
  while (r < row) {
    std::size_t nl = text.find(U'\n', line_start);
    if (nl == std::u32string_view::npos) break;  // past the last line: stay on it
    line_start = nl + 1;
    ++r;
  }
  index = line_start;
  std::size_t line_end = text.find(U'\n', line_start);
  if (line_end == std::u32string_view::npos) line_end = text.size();
  // A negative column clamps to 0, the start of the line.
  const long long col = std::clamp<long long>(column, 0, static_cast<long long>(line_end - line_start));
  return index + static_cast<std::size_t>(col);
}

tui::CursorLocation location_from_index(std::u32string_view text, long long index) {
  // Example: in "ab\ncd", index 4 leaves "ab\nc" before it, so the row is 1 and the column 4 - 2 -
  // 1 = 1; indexes outside the text clamp first.
  const auto bound = static_cast<std::size_t>(std::clamp<long long>(index, 0, static_cast<long long>(text.size())));
  std::u32string_view before = text.substr(0, bound);
  const auto row = static_cast<int>(std::count(before.begin(), before.end(), U'\n'));
  std::size_t prev = before.rfind(U'\n');
  const auto col = static_cast<int>(prev == std::u32string_view::npos ? bound : bound - prev - 1);
  return {row, col};
}

// With three entries, Up from no recall gives 2, then 1, then 0, and stays at 0 at the oldest
// entry.
std::optional<std::size_t> compute_up_index(std::size_t history_size, std::optional<std::size_t> index) {
  if (history_size == 0) return std::nullopt;
  if (!index) return history_size - 1;
  return *index > 0 ? *index - 1 : 0;
}

std::optional<std::size_t> compute_down_index(std::size_t history_size, std::optional<std::size_t> index) {
  // Down from the newest entry gives nullopt, which _navigate_history_down treats as leaving
  // recall.
  if (history_size == 0 || !index) return std::nullopt;
  if (*index + 1 < history_size) return *index + 1;
  return std::nullopt;
}

std::size_t count_paste_lines(std::string_view text) {
  // Counted on bytes where possible: a paste may hold 100,000 lines and must not stall the loop.
  std::size_t lines = 0;
  bool open = false;  // a line has started and not yet ended
  // Examples: "a\r\nb" counts 2 (the pair ends one line and "b" stays open), "a\n" counts 1, and
  // "" counts 0.
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    char32_t c = b;
    std::size_t len = 1;
    if (b >= 0x80) {
      utf8proc_int32_t cp = 0;
      auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
      // A decode failure leaves len at 1, so decoding resumes at the next byte.
      c = 0xFFFD;  // an invalid byte counts as one ordinary character
      if (n > 0) {
        c = static_cast<char32_t>(cp);
        len = static_cast<std::size_t>(n);
      }
    }
    if (_is_line_break(c)) {
      ++lines;
      open = false;
      // \r followed by \n is consumed as one break, so Windows line endings are not counted twice.
      if (c == U'\r' && i + 1 < text.size() && text[i + 1] == '\n') ++len;
    } else {
      open = true;
    }
    i += len;
  }
  return lines + (open ? 1 : 0);
}

std::string paste_placeholder(int number, std::size_t lines) {
  // Example: paste number 2 of 150 lines gives "[paste #2, 150 lines]".
  return "[paste #" + std::to_string(number) + ", " + std::to_string(lines) + " lines]";
}

std::string restore_pasted_content(std::string_view text, const PastesMap& pastes) {
  std::string out(text);
  // Placeholders are expanded in the order they were pasted, and every occurrence is replaced, so
  // a placeholder copied within the text brings in its content twice.
  for (const auto& [placeholder, pasted] : pastes) {
    if (out.find(placeholder) != std::string::npos) out = _replace_all(std::move(out), placeholder, pasted);
  }
  return out;
}

// --- the widget: construction, pastes, cursor ---

InputPane::InputPane(std::string id, std::string_view text) : tui::TextArea(std::move(id), text) {
  // Tab falls back to indenting whenever no completion handler in _on_key takes the key and
  // prevents the default.
  set_tab_behavior(tui::TabBehavior::Indent);
  set_can_focus(true);
}

std::u32string InputPane::_text32() const { return to_u32(text()); }

void InputPane::on_paste(tui::PasteEvent& event) {
  // An empty paste changes nothing, not even the completion sessions.
  if (event.text.empty()) return;
  _reset_all_completion_sessions();
  const std::size_t lines = count_paste_lines(event.text);
  // Pastes of up to PASTE_THRESHOLD_LINES lines go in as ordinary text; longer ones become a
  // placeholder whose full text is kept in _pastes_map and restored on submission.
  if (lines <= PASTE_THRESHOLD_LINES) return;  // the text area inserts it as pasted
  std::string placeholder = paste_placeholder(_next_paste_number, lines);
  // The cursor row at insertion becomes the first search hint for
  // _clear_pasted_content_if_modified.
  _paste_rows_[placeholder] = cursor_location().row;
  _pastes_map.emplace_back(placeholder, std::move(event.text));
  ++_next_paste_number;
  insert(placeholder);
  // Stopping the event keeps the text area from also inserting the raw pasted text.
  event.stop();
  event.prevent_default();
}

std::string InputPane::_maybe_restore_pasted_content(std::string_view user_input) const {
  return restore_pasted_content(user_input, _pastes_map);
}

void InputPane::_clear_pasted_content_if_modified() {
  // Runs before every editing key, so it must stay cheap in a long text: each placeholder is
  // first looked for on the row where it was last seen (a placeholder never spans rows); only a
  // miss scans the whole text.
  if (_pastes_map.empty()) return;
  std::vector<bool> found(_pastes_map.size(), false);
  bool all_found = true;
  for (std::size_t i = 0; i < _pastes_map.size(); ++i) {
    // First pass: each placeholder is checked only on its remembered row, so the common case of
    // every placeholder still in place costs one line lookup each.
    auto hint = _paste_rows_.find(_pastes_map[i].first);
    found[i] = hint != _paste_rows_.end() && hint->second < line_count() &&
               line(hint->second).find(_pastes_map[i].first) != std::string::npos;
    all_found = all_found && found[i];
  }
  if (all_found) return;
  // Second pass, only after a miss: every row is scanned for the placeholders not yet found, and
  // their row hints are refreshed.
  for (int row = 0; row < line_count(); ++row) {
    const std::string l = line(row);
    for (std::size_t i = 0; i < _pastes_map.size(); ++i) {
      if (!found[i] && l.find(_pastes_map[i].first) != std::string::npos) {
        found[i] = true;
        _paste_rows_[_pastes_map[i].first] = row;
      }
    }
  }
  // A placeholder no longer found (edited or deleted) loses its pasted content, so submission
  // sends whatever text remains; the paste counter is not lowered, so later placeholders keep
  // unique numbers.
  PastesMap kept;
  for (std::size_t i = 0; i < _pastes_map.size(); ++i) {
    if (found[i]) {
      kept.push_back(std::move(_pastes_map[i]));
    } else {
      _paste_rows_.erase(_pastes_map[i].first);
    }
  }
  _pastes_map = std::move(kept);
}

void InputPane::_reset_paste_state() {
  // Numbering restarts at 1, so the first large paste after a submission is "#1" again.
  _pastes_map = PastesMap{};
  _paste_rows_.clear();
  _next_paste_number = 1;
}

std::size_t InputPane::_cursor_absolute_index() const {
  const auto loc = cursor_location();
  return index_from_location(_text32(), loc.row, loc.column);
}

tui::CursorLocation InputPane::_cursor_location_from_index(long long index) const {
  return location_from_index(_text32(), index);
}

void InputPane::_replace_text_range(std::size_t start, std::size_t end, std::u32string_view replacement) {
  // All positions here are code-point indexes into the whole text, matching index_from_location.
  std::u32string current = _text32();
  // An out-of-range start clamps to the text end and end clamps between start and the end, so the
  // replacement never throws; the cursor lands right after the inserted text.
  start = std::min(start, current.size());
  end = std::clamp(end, start, current.size());
  current.replace(start, end - start, replacement);
  set_text(to_utf8(current));
  set_cursor_location(location_from_index(current, static_cast<long long>(start + replacement.size())));
}

bool InputPane::_get_cursor_at_end() const {
  if (line_count() > 1) return false;  // the column never reaches the whole text's length
  // Both sides count code points, since the cursor column is a code-point column.
  return static_cast<std::size_t>(cursor_location().column) == py::cp_len(line(0));
}

void InputPane::_reset_all_completion_sessions() {
  // Ends the slash-command, directive and every mode's path session together; pastes, submissions,
  // history recalls and picker keys call this.
  _reset_tab_completion();
  _reset_dir_tab_session();
  _at_tab_candidates_by_mode.clear();
  _at_tab_index_by_mode.clear();
  _at_tab_at_abs_by_mode.clear();
  _at_tab_token_end_by_mode.clear();
  _at_tab_written_by_mode_.clear();
}

void InputPane::_clear_after_submit() {
  set_text("");
  _reset_paste_state();
  _reset_all_completion_sessions();
}

// --- history (module functions over a pane) ---

std::vector<std::string>& _ensure_history_for_widget(InputPane& widget) {
  // A recall index at or beyond the history's size is dropped before use, so later indexing stays
  // in range.
  if (widget._history_index && *widget._history_index >= widget._command_history.size()) {
    widget._history_index.reset();
  }
  return widget._command_history;
}

void _append_to_history(InputPane& widget, const std::string& text) {
  auto& history = _ensure_history_for_widget(widget);
  // Only the newest entry is compared, ignoring case: "/Help" after "/help" is not stored, but
  // "/help", "/x", "/help" stores all three; clearing the index makes the next Up start from the
  // newest entry.
  if (history.empty() || lower_utf8(history.back()) != lower_utf8(text)) history.push_back(text);
  widget._history_index.reset();
}

std::optional<std::size_t> _compute_up_index(InputPane& widget) {
  auto& history = _ensure_history_for_widget(widget);
  return compute_up_index(history.size(), widget._history_index);
}

std::optional<std::size_t> _compute_down_index(InputPane& widget) {
  auto& history = _ensure_history_for_widget(widget);
  return compute_down_index(history.size(), widget._history_index);
}

bool _navigate_history_up(InputPane& widget, tui::KeyEvent& event) {
  auto idx = _compute_up_index(widget);
  if (!idx) return false;
  widget._history_index = idx;
  _apply_history_entry(widget, *idx, event);
  return true;
}

bool _navigate_history_down(InputPane& widget, tui::KeyEvent& event) {
  auto& history = _ensure_history_for_widget(widget);
  // Down does nothing until Up has started a recall, leaving the key to the rest of the routing.
  if (history.empty() || !widget._history_index) return false;
  auto idx = _compute_down_index(widget);
  if (!idx) {
    // Stepping past the newest entry leaves recall with an empty pane, not with the text typed
    // before the recall.
    widget._history_index.reset();
    widget.set_text("");
    widget._reset_all_completion_sessions();
    event.prevent_default();
    event.stop();
    return true;
  }
  widget._history_index = idx;
  _apply_history_entry(widget, *idx, event);
  return true;
}

void _apply_history_entry(InputPane& widget, std::size_t index, tui::KeyEvent& event) {
  const std::string& entry = _ensure_history_for_widget(widget).at(index);
  widget.set_text(entry);
  // The cursor goes to row 0 at a column equal to the entry's code-point length, i.e. the end of a
  // single-line entry.
  widget.set_cursor_location({0, static_cast<int>(py::cp_len(entry))});
  widget._reset_all_completion_sessions();
  event.prevent_default();
  event.stop();
}

// --- key routing and submission ---

Awaitable<void> InputPane::_on_key(tui::KeyEvent& event) {
  const std::string key = event.key;
  if (key == "ctrl+r" || key == "meta+r") {
    event.prevent_default();
    // The abort runs in every mode, picker included, since this check comes before any mode test.
    event.stop();  // the application's own ctrl+r handling must not run the reset again
    co_await abort_process();
    co_return;
  }
  const InputMode mode = _mode();
  // F2 appends the clipboard in every mode except the picker, where the key goes to handle_picker
  // instead.
  if (key == "f2" && mode != InputMode::PICKER) {
    co_await _append_clipboard(event);
    co_return;
  }
  // With an empty pane while a goal is awaited, Up loads the last saved goal; a missing or empty
  // one leaves the pane empty, and the cursor move is suppressed either way.
  if (key == "up" && mode == InputMode::WAITING_FOR_GOAL && empty()) {
    auto last_goal = utils::load_last_goal();
    if (last_goal && !last_goal->empty()) set_text(*last_goal);
    event.prevent_default();
    co_return;
  }
  // History recall needs COMMAND mode and an attached application; when navigation declines, the
  // key continues through the routing below.
  if ((key == "up" || key == "down") && app() != nullptr && mode == InputMode::COMMAND) {
    if (key == "up" ? _navigate_history_up(*this, event) : _navigate_history_down(*this, event)) co_return;
  }
  // The picker consumes every key, so neither editing nor completion runs in that mode.
  if (mode == InputMode::PICKER) {
    handle_picker(event);
    co_return;
  }
  // Sessions end and pastes are checked before the text area applies the key; the directive
  // session survives an edit that leaves the cursor in a token with the same prefix.
  if (_is_editing_key(key)) {
    _reset_tab_completion();
    _maybe_reset_dir_tab_session();
    _reset_at_tab_session_for_mode(mode);
    _clear_pasted_content_if_modified();
  }
  if (key == "tab" || key == "shift+tab") {
    const bool backwards = key == "shift+tab";
    // Directive completion goes first in the goal and text modes, then path completion after "@",
    // then slash commands; the first handler that takes the key ends the routing.
    if ((mode == InputMode::WAITING_FOR_GOAL || mode == InputMode::WAITING_FOR_TEXT) &&
        _handle_goal_directive_tab_key(event, backwards)) {
      co_return;
    }
    if (mode == InputMode::WAITING_FOR_GOAL || mode == InputMode::CHAT || mode == InputMode::WAITING_FOR_TEXT) {
      if (_continue_at_tab_session(event, backwards)) co_return;
      if (_start_at_tab_session_from_cursor(event, backwards)) co_return;
    }
    // Outside COMMAND and CHAT this declines, so Tab falls back to indenting.
    _handle_tab_key(event, backwards);
    co_return;
  }
  // Any other key is left to the text area.
  if (key == "enter") {
    handle_enter(event);
  } else if (_is_submit_key(key)) {
    handle_ctrl_enter(event);
  }
}

void InputPane::handle_enter(tui::KeyEvent& event) {
  const std::string user_input = _maybe_restore_pasted_content(text());
  const InputMode mode = _mode();
  // In CHAT, Enter submits only a chat command while an answer is awaited; any other text gets the
  // text area's newline.
  if (mode == InputMode::CHAT) {
    const std::string trimmed = py::strip(user_input);
    auto words = py::split_whitespace(trimmed);
    const std::string first_token = words.empty() ? "" : lower_utf8(words.front());
    if (is_chat_command(first_token) && input_future_pending()) {
      resolve_input_future(trimmed);
      _clear_after_submit();
      event.prevent_default();
    }
    return;
  }
  // In the remaining waiting modes Enter inserts a newline; those modes submit with the keys
  // _is_submit_key accepts.
  if (mode != InputMode::COMMAND) return;
  const std::string trimmed = py::strip(user_input);
  auto parsed = utils::parse_command(trimmed);
  if (!parsed) return;
  const std::string command = lower_utf8(parsed->command);
  // Enter dispatches only single-line commands, with no body lines; when the command is multi-line
  // or dispatch declines, the text stays and Enter inserts a newline.
  if (is_single_line_command(command) && dispatch_command(command, std::nullopt, parsed->params,
                                                             command_handlers::text_after_command(trimmed))) {
    // History keeps the trimmed text with pastes restored, so a recall brings back the full pasted
    // content.
    _append_to_history(*this, trimmed);
    _clear_after_submit();
    event.prevent_default();
  }
}

void InputPane::handle_ctrl_enter(tui::KeyEvent& event) {
  const std::string user_input = py::strip(_maybe_restore_pasted_content(text()));
  const InputMode mode = _mode();
  if (mode == InputMode::COMMAND) {
    if (user_input.empty()) return;
    Words lines = py::splitlines(user_input);
    // The first line carries the command; the whole line list is then handed to the handler along
    // with the text after the command.
    auto parsed = utils::parse_command(py::strip(lines.front()));
    if (!parsed || !is_valid_command(lower_utf8(parsed->command))) {
      // An unknown command leaves the text in the pane so it can be corrected.
      utils::cout("\nCommand not recognised. Type '/help' for a list of commands.", "red");
      event.prevent_default();
      return;
    }
    std::string rest = command_handlers::text_after_command(lines.front());
    if (dispatch_command(lower_utf8(parsed->command), std::move(lines), parsed->params, std::move(rest))) {
      _append_to_history(*this, user_input);
      _clear_after_submit();
      event.prevent_default();
    }
    return;
  }
  if (mode == InputMode::WAITING_FOR_TEXT || mode == InputMode::WAITING_FOR_GOAL || mode == InputMode::CHAT) {
    // With nothing awaited the key is ignored and the text stays.
    if (!input_future_pending()) return;
    resolve_input_future(user_input);
    _clear_after_submit();
    // An answered text or goal prompt returns the pane to command mode, while chat stays in CHAT
    // for further messages.
    if (mode != InputMode::CHAT) get_workflow_state().input_mode = InputMode::COMMAND;
    event.prevent_default();
  }
}

void InputPane::handle_picker(tui::KeyEvent& event) {
  const std::string key = lower_utf8(event.key);
  const auto keys = current_picker_keys();
  // The key is lowercased first, so "Y" matches "y"; any other key is swallowed and clears the
  // pane but leaves the mode at PICKER.
  if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
    if (input_future_pending()) resolve_input_future(key);
    get_workflow_state().input_mode = InputMode::COMMAND;
  }
  _clear_after_submit();
  event.prevent_default();
}

Awaitable<void> InputPane::_append_clipboard(tui::KeyEvent& event) {
  // The default is prevented before the await, so the text area does not act on F2 while the
  // clipboard tool runs.
  event.prevent_default();
  std::optional<std::string> clip = co_await _read_clipboard();
  if (!clip) {
    utils::cout("\nClipboard functionality is not available.", "yellow");
    co_return;
  }
  if (clip->empty()) co_return;
  // The clipboard text goes at the end whatever the cursor position, as plain text with no paste
  // placeholder.
  std::string whole = text() + *clip;
  const auto length = static_cast<int>(py::cp_len(whole));
  set_text(whole);
  set_cursor_location({0, length});
}

// --- slash-command completion ---

bool InputPane::_handle_tab_key(tui::KeyEvent& event, bool backwards) {
  const InputMode mode = _mode();
  if (mode != InputMode::COMMAND && mode != InputMode::CHAT) return false;
  // Command completion works only with the cursor at the end of a single-line text.
  if (!_get_cursor_at_end()) return false;
  const std::string current = text();
  const std::string trimmed = py::strip(current);
  if (!trimmed.starts_with("/")) return false;
  if (_tab_prefix && !_tab_prefix->empty() && _tab_candidates && !_tab_candidates->empty()) {
    // Continues only if the pane still holds what the last Tab wrote: "/help " trims to "/help",
    // which matches _tab_written_; any other text starts a new session from it.
    if (_tab_written_ == trimmed) {
      _advance_tab_session_and_apply(event, backwards);
      return true;
    }
    _reset_tab_completion();
  }
  // The prefix is the whole trimmed text lowercased, e.g. "/He" gives "/he".
  std::string prefix = lower_utf8(trimmed);
  auto candidates = _compute_candidates_for_prefix(prefix);
  if (candidates.empty()) return false;
  _start_tab_session(std::move(prefix), std::move(candidates), event, backwards);
  return true;
}

std::vector<std::string> InputPane::_compute_candidates_for_prefix(std::string_view prefix_lower) const {
  return compute_command_candidates(prefix_lower, _mode() == InputMode::CHAT);
}

void InputPane::_start_tab_session(std::string prefix_lower, std::vector<std::string> candidates,
                                   tui::KeyEvent& event, bool backwards) {
  // Shift+Tab starts on the last candidate and Tab on the first, matching the wrap-around of
  // _step.
  _tab_index = backwards ? candidates.size() - 1 : 0;
  _tab_prefix = std::move(prefix_lower);
  _tab_candidates = std::move(candidates);
  _apply_completion((*_tab_candidates)[_tab_index], event);
}

void InputPane::_advance_tab_session_and_apply(tui::KeyEvent& event, bool backwards) {
  if (!_tab_candidates || _tab_candidates->empty()) return;
  _tab_index = _step(_tab_index, _tab_candidates->size(), backwards);
  _apply_completion((*_tab_candidates)[_tab_index], event);
}

void InputPane::_apply_completion(const std::string& command, tui::KeyEvent& event) {
  // The whole pane becomes the command plus a space; _tab_written_ keeps the command without the
  // space so it equals the trimmed text on the next Tab.
  const std::string written = command + " ";
  set_text(written);
  set_cursor_location({0, static_cast<int>(py::cp_len(written))});
  _tab_written_ = command;
  event.prevent_default();
  event.stop();
}

void InputPane::_reset_tab_completion() {
  _tab_prefix.reset();
  _tab_candidates.reset();
  _tab_index = 0;
  _tab_written_.reset();
}

// --- goal-directive completion ---

bool InputPane::_handle_goal_directive_tab_key(tui::KeyEvent& event, bool backwards) {
  if (_continue_dir_tab_session(event, backwards)) return true;
  return _start_dir_tab_session_from_cursor(event, backwards);
}

bool InputPane::_continue_dir_tab_session(tui::KeyEvent& event, bool backwards) {
  if (!_dir_tab_prefix || !_dir_tab_candidates || _dir_tab_candidates->empty()) return false;
  // The session continues only while the text it last wrote still stands at the "#" position;
  // otherwise it ends and a new one may start from the cursor.
  if (!_dir_tab_written_ || !_dir_tab_hash_index ||
      !_still_written(_text32(), *_dir_tab_hash_index, *_dir_tab_written_)) {
    _reset_dir_tab_session();
    return false;
  }
  _advance_dir_tab_session_and_apply(event, backwards);
  return true;
}

bool InputPane::_start_dir_tab_session_from_cursor(tui::KeyEvent& event, bool backwards) {
  // directive_token_at gives the token's start, which holds the "#", its end, and its lowercased
  // prefix.
  auto ctx = directive_token_at(_text32(), _cursor_absolute_index());
  if (!ctx) return false;
  auto candidates = _compute_directive_candidates_for_prefix(ctx->prefix_lower);
  if (candidates.empty()) return false;
  _dir_tab_prefix = ctx->prefix_lower;
  _dir_tab_index = backwards ? candidates.size() - 1 : 0;
  _dir_tab_candidates = std::move(candidates);
  _dir_tab_hash_index = ctx->start;
  _dir_tab_token_end = _apply_directive_completion((*_dir_tab_candidates)[_dir_tab_index], ctx->start,
                                                   ctx->token_end, event);
  return true;
}

std::vector<std::string> InputPane::_compute_directive_candidates_for_prefix(std::u32string_view prefix_lower) const {
  return compute_directive_candidates(_directive_names(), to_utf8(prefix_lower));
}

void InputPane::_advance_dir_tab_session_and_apply(tui::KeyEvent& event, bool backwards) {
  if (!_dir_tab_candidates || _dir_tab_candidates->empty() || !_dir_tab_token_end || !_dir_tab_hash_index) return;
  _dir_tab_index = _step(_dir_tab_index, _dir_tab_candidates->size(), backwards);
  _dir_tab_token_end = _apply_directive_completion((*_dir_tab_candidates)[_dir_tab_index], *_dir_tab_hash_index,
                                                   *_dir_tab_token_end, event);
}

std::size_t InputPane::_apply_directive_completion(const std::string& directive_name, std::size_t hash_abs_index,
                                                   std::size_t token_end_abs_index, tui::KeyEvent& event) {
  // A directive that takes a value is written as "#name(" and any other as "#name ", replacing the
  // typed token from the "#" to its end.
  const std::u32string written =
      U"#" + to_u32(directive_name) + (_directive_accepts_value(directive_name) ? U"(" : U" ");
  _replace_text_range(hash_abs_index, token_end_abs_index, written);
  _dir_tab_written_ = written;
  event.prevent_default();
  event.stop();
  // The new token end is where the next Tab's replacement stops: "#" at 4 and "#name(" written
  // give 4 + 6 = 10.
  return hash_abs_index + written.size();
}

void InputPane::_reset_dir_tab_session() {
  _dir_tab_prefix.reset();
  _dir_tab_candidates.reset();
  _dir_tab_index = 0;
  _dir_tab_hash_index.reset();
  _dir_tab_token_end.reset();
  _dir_tab_written_.reset();
}

void InputPane::_maybe_reset_dir_tab_session() {
  // With no directive session there is nothing to check; otherwise it ends unless the cursor sits
  // in a directive token with the same lowercased prefix it started from.
  if (!_dir_tab_prefix) return;
  auto ctx = directive_token_at(_text32(), _cursor_absolute_index());
  if (!ctx || ctx->prefix_lower != *_dir_tab_prefix) _reset_dir_tab_session();
}

// --- path completion after "@" ---

bool InputPane::_continue_at_tab_session(tui::KeyEvent& event, bool backwards) {
  const InputMode mode = _mode();
  // Path sessions are kept per input mode, so each mode continues only its own session.
  auto it = _at_tab_candidates_by_mode.find(mode);
  if (it == _at_tab_candidates_by_mode.end() || it->second.empty()) return false;
  auto written = _at_tab_written_by_mode_.find(mode);
  if (written == _at_tab_written_by_mode_.end() ||
      !_still_written(_text32(), _at_tab_at_abs_by_mode[mode], U"@" + written->second)) {
    _reset_at_tab_session_for_mode(mode);
    return false;
  }
  return _advance_at_tab_session_and_apply(event, backwards);
}

bool InputPane::_start_at_tab_session_from_cursor(tui::KeyEvent& event, bool backwards) {
  auto ctx = at_token_at(_text32(), _cursor_absolute_index());
  if (!ctx) return false;
  auto candidates = _compute_repo_candidates_for_prefix(ctx->prefix_lower);
  if (candidates.empty()) return false;
  const InputMode mode = _mode();
  const std::size_t index = backwards ? candidates.size() - 1 : 0;
  // Copied before the candidates are moved into the map below.
  const std::string first = candidates[index];
  _at_tab_candidates_by_mode[mode] = std::move(candidates);
  _at_tab_index_by_mode[mode] = index;
  _at_tab_at_abs_by_mode[mode] = ctx->start;
  _at_tab_token_end_by_mode[mode] = _apply_at_completion(first, ctx->start, ctx->token_end, event);
  return true;
}

std::vector<std::string> InputPane::_compute_repo_candidates_for_prefix(std::u32string_view prefix_lower) const {
  auto files = get_project_state().project_files();
  // With no project files there are no candidates, so the Tab falls through to the next handler.
  if (!files || files->empty()) return {};
  const std::string prefix = to_utf8(prefix_lower);
  return get_repo_path_candidates(*files, prefix);
}

bool InputPane::_advance_at_tab_session_and_apply(tui::KeyEvent& event, bool backwards) {
  const InputMode mode = _mode();
  auto it = _at_tab_candidates_by_mode.find(mode);
  if (it == _at_tab_candidates_by_mode.end() || it->second.empty()) return false;
  const std::size_t index = _step(_at_tab_index_by_mode[mode], it->second.size(), backwards);
  _at_tab_index_by_mode[mode] = index;
  const std::string path = it->second[index];
  _at_tab_token_end_by_mode[mode] =
      _apply_at_completion(path, _at_tab_at_abs_by_mode[mode], _at_tab_token_end_by_mode[mode], event);
  return true;
}

std::size_t InputPane::_apply_at_completion(const std::string& path, std::size_t at_abs_index,
                                            std::size_t token_end_abs_index, tui::KeyEvent& event) {
  const std::u32string insertion = to_u32(format_path_for_insertion(path));
  // Replacement starts after the "@", so the "@" stays; with "@" at 0, a token end of 3 and a
  // 4-code-point insertion, the new token end is 0 + 1 + 4 = 5.
  _replace_text_range(at_abs_index + 1, token_end_abs_index, insertion);
  _at_tab_written_by_mode_[_mode()] = insertion;
  event.prevent_default();
  event.stop();
  return at_abs_index + 1 + insertion.size();
}

void InputPane::_reset_at_tab_session_for_mode(InputMode mode) {
  // Clears all five maps for this mode only; the other modes' path sessions are kept.
  _at_tab_candidates_by_mode.erase(mode);
  _at_tab_index_by_mode.erase(mode);
  _at_tab_at_abs_by_mode.erase(mode);
  _at_tab_token_end_by_mode.erase(mode);
  _at_tab_written_by_mode_.erase(mode);
}

}  // namespace zemble
