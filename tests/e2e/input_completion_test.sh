#!/usr/bin/env bash
# Tab and Shift+Tab cycle through slash-command completions in the input pane.
source "$(dirname "$0")/lib.sh"

# The input pane's rows are shown with one blank of padding; trailing blanks are not captured.
wait_row() { e2e_poll "e2e_screen | grep -qxF -- $(printf '%q' " $1")" || e2e_fail "no input row: $1"; }

e2e_make_home; e2e_make_project
e2e_start_standin
e2e_start_zemble
e2e_wait_for "Suggested workflows"

e2e_send -l "/au"
e2e_send Tab
wait_row "/auto-charge"
e2e_send Tab
wait_row "/auto-charge off"
e2e_send BTab
wait_row "/auto-charge"
e2e_send BTab
wait_row "/auto-commit status"

# Typing ends the session; the next Tab completes the new word.
e2e_send BSpace BSpace BSpace BSpace BSpace BSpace BSpace
wait_row "/auto-commit"
e2e_send -l "o"
e2e_send Tab
wait_row "/auto-commit off"
