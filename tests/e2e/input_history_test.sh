#!/usr/bin/env bash
# Up and Down walk through the commands sent in command mode.
source "$(dirname "$0")/lib.sh"

wait_row() { e2e_poll "e2e_screen | grep -qxF -- $(printf '%q' " $1")" || e2e_fail "no input row: $1"; }
wait_no_row() { e2e_poll "! e2e_screen | grep -qxF -- $(printf '%q' " $1")" || e2e_fail "input row stays: $1"; }

e2e_make_home; e2e_make_project
e2e_start_standin
e2e_start_zemble
e2e_wait_for "Suggested workflows"

e2e_send -l "/help"; e2e_send Enter
e2e_wait_for "T&Cs are available at"
e2e_send -l "/clear"; e2e_send Enter
e2e_wait_gone "T&Cs are available at"
e2e_send -l "/dev-rate"; e2e_send Enter
e2e_wait_for "Usage: /dev-rate [rate]"
wait_no_row "/dev-rate"

e2e_send Up;   wait_row "/dev-rate"
e2e_send Up;   wait_row "/clear"
e2e_send Up;   wait_row "/help"
e2e_send Up;   wait_row "/help"
e2e_send Down; wait_row "/clear"
e2e_send Down; wait_row "/dev-rate"
e2e_send Down; wait_no_row "/dev-rate"
wait_no_row "/clear"
