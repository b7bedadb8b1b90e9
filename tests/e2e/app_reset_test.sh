#!/usr/bin/env bash
# ctrl+r with nothing running prints the reset notice and keeps what the user has typed.
source "$(dirname "$0")/lib.sh"

e2e_start_standin
e2e_start_zemble
e2e_wait_for "Suggested workflows:"

e2e_send -l "half typed"
e2e_wait_for "half typed"
e2e_send C-r
e2e_wait_for "Zemble has been reset, enter a command to continue."
[ "$(e2e_count_rows 'Zemble has been reset')" = 1 ] || e2e_fail "the notice is not shown once"
e2e_assert_has "half typed"
echo "ok"
