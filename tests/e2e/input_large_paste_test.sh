#!/usr/bin/env bash
# A paste of 100,000 lines becomes one placeholder and the interface keeps answering keys.
source "$(dirname "$0")/lib.sh"

wait_row() { e2e_poll "e2e_screen | grep -qxF -- $(printf '%q' " $1")" || e2e_fail "no input row: $1"; }

e2e_make_home; e2e_make_project
e2e_start_standin
e2e_start_zemble
e2e_wait_for "Suggested workflows"

seq 1 100000 | sed 's/^/row /' >"$E2E_TMP/big.txt"
e2e_tmux load-buffer -b big "$E2E_TMP/big.txt"
e2e_send -l "/nope "
e2e_tmux paste-buffer -p -d -b big -t "$E2E_TARGET"
wait_row "/nope [paste #1, 100000 lines]"
e2e_assert_lacks "row 1"

# The whole text is parsed on submission; the refused command keeps the placeholder in the pane.
e2e_send C-s
e2e_wait_for "Command not recognised. Type '/help' for a list of commands."
e2e_send -l "x"
wait_row "/nope [paste #1, 100000 lines]x"
