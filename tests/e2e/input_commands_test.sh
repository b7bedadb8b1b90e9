#!/usr/bin/env bash
# /help, /help <command>, /clear, an unknown multi-line command, /quit and /exit.
source "$(dirname "$0")/lib.sh"

wait_row() { e2e_poll "e2e_screen | grep -qxF -- $(printf '%q' " $1")" || e2e_fail "no input row: $1"; }
# The screen with its colours: red text follows ESC[31m, green ESC[32m.
colour_screen() { e2e_tmux capture-pane -e -p -t "$E2E_TARGET"; }
assert_coloured() {
  colour_screen | grep -aqF -- "$(printf '\033[%sm%s' "$1" "$2")" || e2e_fail "not in colour $1: $2"
}

e2e_make_home; e2e_make_project
printf '# zemble\n\n## Command Reference\n\n### /goal\nSets a goal for the project.\n' >"$E2E_TMP/README.md"
e2e_start_standin --readme "$E2E_TMP/README.md"
e2e_start_zemble
e2e_wait_for "Suggested workflows"

# An unknown command sent with a multi-line submit key: red notice, the text stays.
e2e_send -l "/nope"; e2e_send Enter
e2e_send -l "second line"
e2e_send C-s
e2e_wait_for "Command not recognised. Type '/help' for a list of commands."
assert_coloured 31 "Command not recognised. Type '/help' for a list of commands."
wait_row "/nope"
wait_row "second line"
e2e_send BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace BSpace
e2e_send BSpace BSpace BSpace BSpace BSpace BSpace

e2e_send -l "/clear"; e2e_send Enter
e2e_wait_gone "Command not recognised"
e2e_wait_gone "Suggested workflows"

e2e_send -l "/help"; e2e_send Enter
e2e_wait_for "T&Cs are available at"
# The listing is taller than the screen; its end is in view.
e2e_assert_has "/building <on|off|set|clear|status> [\"build command\"] to manage building configuration for the project."
e2e_assert_has "Ctrl+S or Ctrl+Enter to submit multi-line inputs."
e2e_assert_has "TIP: You can use /chat to ask Zemble for help."
assert_coloured 32 "Ctrl+R"

e2e_send -l "/help goal"; e2e_send Enter
e2e_wait_for "Sets a goal for the project."
assert_coloured 32 "/goal"
e2e_send -l "/help nothing"; e2e_send Enter
e2e_wait_for "Command '/nothing' not recognized."
assert_coloured 31 "Command '/nothing' not recognized."

e2e_send -l "/clear"; e2e_send Enter
e2e_wait_gone "T&Cs are available at"
e2e_wait_gone "Sets a goal for the project."

e2e_send -l "/quit"; e2e_send Enter
[ "$(e2e_wait_exit)" = "0" ] || e2e_fail "/quit did not end zemble with status 0"

e2e_tmux kill-session -t "$E2E_TARGET"
e2e_start_zemble
e2e_wait_for "Suggested workflows"
e2e_send -l "/EXIT"; e2e_send Enter
[ "$(e2e_wait_exit)" = "0" ] || e2e_fail "/exit did not end zemble with status 0"
