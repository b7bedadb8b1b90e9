#!/usr/bin/env bash
# Start-up: the welcome text, the what's-new list and the hints appear, the settings file is written;
# ctrl+q leaves at once with status 0.
source "$(dirname "$0")/lib.sh"

e2e_make_home
e2e_make_project
e2e_start_standin --latest-version 0.0.1
e2e_start_zemble

e2e_wait_for "Welcome to Zemble! 🤘"
e2e_wait_for "Suggested workflows:"
e2e_assert_has "Working directory: $E2E_PROJECT"
e2e_assert_has "Make sure the working directory above is the project root."
e2e_assert_has "Whats New:"
e2e_assert_has "1. Log in using /login"
e2e_assert_has "Enter /help for instructions."
e2e_assert_has "start in /chat to understand the issue"

[ -f "$E2E_HOME/.zemble.json" ] || e2e_fail "the settings file was not written"

e2e_send C-q
status="$(e2e_wait_exit)"
[ "$status" = 0 ] || e2e_fail "zemble exited with status $status"
echo "ok"
