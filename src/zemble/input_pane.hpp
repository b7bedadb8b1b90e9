#pragma once
// The input pane: the one multi-line text area where the user types commands, chat messages,
// goals, answers and single-key choices. Keys are routed by the session's input mode; slash-
// commands go to the command table (command_table.hpp); typed text and picked keys resolve the
// application's pending input. Large pastes stand as one-line placeholders until submitted.
// Everything runs on the loop thread.
//
// Positions are code-point indices into the whole text; only "\n" separates lines.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zemble/enums.hpp"
#include "zemble/support/task.hpp"
#include "zemble/tui/text_area.hpp"

namespace zemble {

// --- pure text rules (tested without a widget) ---

// Absolute index of (row, column): row limited to the lines, column to its line's length.
std::size_t index_from_location(std::u32string_view text, long long row, long long column);
// (row, column) of an index limited to 0 .. length; a line feed's own index is the end of its row.
tui::CursorLocation location_from_index(std::u32string_view text, long long index);

// History positions: the entry Up / Down would show, or nullopt (Up: empty history; Down: not
// browsing, or past the newest entry).
std::optional<std::size_t> compute_up_index(std::size_t history_size, std::optional<std::size_t> index);
std::optional<std::size_t> compute_down_index(std::size_t history_size, std::optional<std::size_t> index);

// Placeholder text -> pasted text, in paste order.
using PastesMap = std::vector<std::pair<std::string, std::string>>;
// Lines as Python's splitlines counts them (a final break adds none).
std::size_t count_paste_lines(std::string_view text);
// "[paste #<number>, <lines> lines]".
std::string paste_placeholder(int number, std::size_t lines);
// `text` with every occurrence of each placeholder replaced by its paste, entry by entry.
std::string restore_pasted_content(std::string_view text, const PastesMap& pastes);

// --- the widget ---

class InputPane : public tui::TextArea {
 public:
  // Same arguments as the text area; Tab indents when no completion takes it.
  explicit InputPane(std::string id = {}, std::string_view text = {});

  Awaitable<void> on_key(tui::KeyEvent& event) override { return _on_key(event); }
  void on_paste(tui::PasteEvent& event) override;

  // Key routing by input mode (reset, clipboard, last goal, history, picker, completion resets,
  // Tab, Enter, multi-line submit keys).
  Awaitable<void> _on_key(tui::KeyEvent& event);
  // Enter: sends a single-line command (command mode) or a chat command (chat mode); otherwise
  // the text area inserts a line break.
  void handle_enter(tui::KeyEvent& event);
  // Multi-line submit keys: sends the whole text as a command, or hands it to the waiting workflow.
  void handle_ctrl_enter(tui::KeyEvent& event);
  // Picker mode: an accepted key answers the pending choice; every key clears the pane.
  void handle_picker(tui::KeyEvent& event);

  // Paste state.
  std::string _maybe_restore_pasted_content(std::string_view user_input) const;
  void _clear_pasted_content_if_modified();
  void _reset_paste_state();

  // Cursor and text ranges.
  std::size_t _cursor_absolute_index() const;
  tui::CursorLocation _cursor_location_from_index(long long index) const;
  // Replaces [start, end) (limited to the text) and puts the cursor after the replacement.
  void _replace_text_range(std::size_t start, std::size_t end, std::u32string_view replacement);
  bool _get_cursor_at_end() const;

  // Slash-command completion.
  bool _handle_tab_key(tui::KeyEvent& event, bool backwards = false);
  std::vector<std::string> _compute_candidates_for_prefix(std::string_view prefix_lower) const;
  void _start_tab_session(std::string prefix_lower, std::vector<std::string> candidates, tui::KeyEvent& event,
                          bool backwards = false);
  void _advance_tab_session_and_apply(tui::KeyEvent& event, bool backwards = false);
  void _apply_completion(const std::string& command, tui::KeyEvent& event);
  void _reset_tab_completion();

  // Goal-directive completion after "#".
  bool _handle_goal_directive_tab_key(tui::KeyEvent& event, bool backwards = false);
  bool _continue_dir_tab_session(tui::KeyEvent& event, bool backwards = false);
  bool _start_dir_tab_session_from_cursor(tui::KeyEvent& event, bool backwards = false);
  std::vector<std::string> _compute_directive_candidates_for_prefix(std::u32string_view prefix_lower) const;
  void _advance_dir_tab_session_and_apply(tui::KeyEvent& event, bool backwards = false);
  std::size_t _apply_directive_completion(const std::string& directive_name, std::size_t hash_abs_index,
                                          std::size_t token_end_abs_index, tui::KeyEvent& event);
  void _reset_dir_tab_session();
  void _maybe_reset_dir_tab_session();

  // Path completion after "@", one session per input mode.
  bool _continue_at_tab_session(tui::KeyEvent& event, bool backwards = false);
  bool _start_at_tab_session_from_cursor(tui::KeyEvent& event, bool backwards = false);
  std::vector<std::string> _compute_repo_candidates_for_prefix(std::u32string_view prefix_lower) const;
  bool _advance_at_tab_session_and_apply(tui::KeyEvent& event, bool backwards = false);
  std::size_t _apply_at_completion(const std::string& path, std::size_t at_abs_index,
                                   std::size_t token_end_abs_index, tui::KeyEvent& event);
  void _reset_at_tab_session_for_mode(InputMode mode);

  // --- state (read by the module's history functions and by tests) ---
  std::optional<std::string> _tab_prefix;
  std::optional<std::vector<std::string>> _tab_candidates;
  std::size_t _tab_index = 0;
  std::optional<std::u32string> _dir_tab_prefix;
  std::optional<std::vector<std::string>> _dir_tab_candidates;
  std::size_t _dir_tab_index = 0;
  std::optional<std::size_t> _dir_tab_hash_index;
  std::optional<std::size_t> _dir_tab_token_end;
  std::map<InputMode, std::vector<std::string>> _at_tab_candidates_by_mode;
  std::map<InputMode, std::size_t> _at_tab_index_by_mode;
  std::map<InputMode, std::size_t> _at_tab_at_abs_by_mode;
  std::map<InputMode, std::size_t> _at_tab_token_end_by_mode;
  std::vector<std::string> _command_history;
  std::optional<std::size_t> _history_index;
  PastesMap _pastes_map;
  int _next_paste_number = 1;
  const std::size_t PASTE_THRESHOLD_LINES = 20;

  // Ends every completion session. Called when the text is replaced as a whole (submission,
  // paste, history recall, picker), so that a later Tab never writes a stale candidate.
  void _reset_all_completion_sessions();

 private:
  std::u32string _text32() const;
  // What each session last wrote (the command; the directive from its "#"; the path after the
  // "@"): a session continues only while that still stands where it wrote it.
  std::optional<std::string> _tab_written_;
  std::optional<std::u32string> _dir_tab_written_;
  std::map<InputMode, std::u32string> _at_tab_written_by_mode_;
  // Row where each placeholder was last seen.
  std::map<std::string, int> _paste_rows_;
  void _clear_after_submit();
  Awaitable<void> _append_clipboard(tui::KeyEvent& event);
};

// Command history of a pane, oldest first.
std::vector<std::string>& _ensure_history_for_widget(InputPane& widget);
// Records a sent text unless it repeats the newest entry (ignoring case); ends any browsing.
void _append_to_history(InputPane& widget, const std::string& text);
std::optional<std::size_t> _compute_up_index(InputPane& widget);
std::optional<std::size_t> _compute_down_index(InputPane& widget);
// Up / Down in command mode: true when the key was used to show an entry (or, for Down past the
// newest entry, to empty the pane).
bool _navigate_history_up(InputPane& widget, tui::KeyEvent& event);
bool _navigate_history_down(InputPane& widget, tui::KeyEvent& event);
// Shows entry `index` with the cursor at row 0, column = its length (clamped), and takes the key.
void _apply_history_entry(InputPane& widget, std::size_t index, tui::KeyEvent& event);

}  // namespace zemble
