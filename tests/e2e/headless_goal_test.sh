#!/usr/bin/env bash
# A goal file named on the command line with --exit: the goal runs after the automatic sign-in,
# the application closes, the outcome line reaches the terminal once the screen is released, and
# the exit status is 0 only for a goal that succeeded; Ctrl+R keeps the application open.
source "$(dirname "$0")/lib.sh"

e2e_make_home
e2e_make_project
E2E_TIMEOUT=40
printf '# Fixture\n' >"$E2E_PROJECT/README.md"
printf '{"testing": {"enabled": false}, "linting": {"enabled": false}, "building": {"enabled": false}}' \
  >"$E2E_PROJECT/.zemblerc"
printf 'Add a greeting note\n' >"$E2E_PROJECT/goal.md"
printf 'Add a script, HEADLESS-GOAL-BREAKS\n' >"$E2E_PROJECT/failing.md"
printf 'Add a script, HEADLESS-GOAL-WAITS\n' >"$E2E_PROJECT/slow.md"

# The default script, with two test-only rules in front: requests naming the first marker fail,
# those naming the second get a slow answer.
scenario="$E2E_TMP/scenario.json"
sed '/"rules": \[/a {"name": "test: the failing goal", "contains": "HEADLESS-GOAL-BREAKS", "reply": {"status": 500}},\
{"name": "test: the slow goal", "contains": "HEADLESS-GOAL-WAITS", "reply": {"delay_ms": 60000, "text": "late"}},' \
  "${ZEMBLE_SOURCE_DIR:?}/standin/scenarios/default.json" >"$scenario"
e2e_start_standin --scenario "$scenario"

# Not signed in: nothing runs, the reason is on the terminal, the status is not 0.
e2e_start_zemble goal.md --exit --full-auto --no-index
status="$(e2e_wait_exit)"
[ "$status" != 0 ] || e2e_fail "a goal that never ran exited 0"
e2e_assert_has "Automatic login failed; aborting CLI goal: goal.md"
e2e_tmux kill-server

e2e_sign_in headless@example.com

e2e_start_zemble goal.md --exit --full-auto --no-index
status="$(e2e_wait_exit)"
[ "$status" = 0 ] || e2e_fail "a successful goal exited $status"
e2e_assert_has "CLI goal completed successfully."
[ -f "$E2E_PROJECT/STANDIN_CHANGES.md" ] || e2e_fail "the goal wrote nothing"
e2e_tmux kill-server

e2e_start_zemble failing.md --exit --full-auto --no-index
status="$(e2e_wait_exit)"
[ "$status" != 0 ] || e2e_fail "a failed goal exited 0"
e2e_assert_has "CLI goal failed."
e2e_assert_lacks "CLI goal completed successfully."
e2e_tmux kill-server

# Ctrl+R during the goal: the application stays open, even with --exit; leaving it later is not a
# success either.
e2e_start_zemble slow.md --exit --full-auto --no-index
e2e_wait_for "Identifying relevant files"
e2e_send C-r
e2e_wait_for "CLI goal cancelled by user."
e2e_assert_lacks "$E2E_EXIT_MARK"
e2e_send C-q
status="$(e2e_wait_exit)"
[ "$status" != 0 ] || e2e_fail "a cancelled goal exited 0"
e2e_assert_has "CLI goal cancelled by user."
# The slow answer still sleeps inside the stand-in; its exit need not wait for it.
{ kill -KILL "$E2E_STANDIN_PID" && wait "$E2E_STANDIN_PID"; } 2>/dev/null || true
E2E_STANDIN_PID=""
echo "ok"
