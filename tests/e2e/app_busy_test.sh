#!/usr/bin/env bash
# The busy line: with a saved sign-in token the input shows "Logging you in" with a moving spinner
# and a tip while the sign-in waits for the (frozen) cloud; the reset gives the prompt back and the
# busy line goes.
source "$(dirname "$0")/lib.sh"

e2e_make_home
printf '{"login": {"auto": true, "token": "saved-token"}}' >"$E2E_HOME/.zemble.json"
e2e_start_standin
e2e_pause_standin
e2e_start_zemble

e2e_wait_for "Logging you in..."
e2e_assert_has "TIP: "
frame() { e2e_screen | grep -F "Logging you in..." | sed 's/Logging you in.*//'; }
first="$(frame)"
e2e_poll '[ "$(frame)" != "$first" ]' || e2e_fail "the spinner does not move"

e2e_send C-r
e2e_wait_for "Zemble has been reset, enter a command to continue."
e2e_wait_gone "Logging you in..."
e2e_assert_lacks "TIP: "
e2e_send -l "ready"
e2e_wait_for "ready"
echo "ok"
