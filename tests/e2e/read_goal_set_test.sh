#!/usr/bin/env bash
# /read-goal-set against the stand-in's default script: goal 1 of 3 succeeds and is ticked, goal 2
# fails (every model request naming it answers 500), goal 3 never runs; the file keeps every other
# byte. Then Ctrl+R in the middle of a second set's goal 2 leaves goal 1 ticked and the prompt back.
source "$(dirname "$0")/lib.sh"

e2e_make_home
e2e_make_project
E2E_TIMEOUT=40
mkdir -p "$E2E_PROJECT/.zemble"
printf '# Fixture\n' >"$E2E_PROJECT/README.md"
printf '{"testing": {"enabled": false}, "linting": {"enabled": false}, "building": {"enabled": false}}' \
  >"$E2E_PROJECT/.zemblerc"

# The default script, with two test-only rules in front: goal texts naming GOAL-TWO-BREAKS fail,
# those naming GOAL-TWO-WAITS get a slow answer.
scenario="$E2E_TMP/scenario.json"
sed '/"rules": \[/a {"name": "test: the failing goal", "contains": "GOAL-TWO-BREAKS", "reply": {"status": 500}},\
{"name": "test: the slow goal", "contains": "GOAL-TWO-WAITS", "reply": {"delay_ms": 60000, "text": "late"}},' \
  "${ZEMBLE_SOURCE_DIR:?}/standin/scenarios/default.json" >"$scenario"
e2e_start_standin --scenario "$scenario"

e2e_sign_in sets@example.com

goal_set() {  # name, marker of goal 2
  printf '# ===EPIC===\n\nA small greeting tool\n\n# ===GOAL===\n- [ ] **Complete**\n\nAdd hello.sh #full-auto\n\n# ===GOAL===\n- [ ] **Complete**\n\nAdd bye.sh %s #full-auto\n\n# ===GOAL===\n- [ ] **Complete**\n\nAdd docs #full-auto\n' \
    "$2" >"$E2E_PROJECT/.zemble/$1.md"
}
goal_set plan GOAL-TWO-BREAKS
goal_set slow GOAL-TWO-WAITS

e2e_start_zemble --no-index
e2e_wait_for "Logged in as sets@example.com"

e2e_send -l "/read-goal-set plan"
e2e_send Enter
e2e_wait_for "Failed to complete goal: Add bye.sh GOAL-TWO-BREAKS #full-auto"
expected="$(printf '# ===EPIC===\n\nA small greeting tool\n\n# ===GOAL===\n - [X] **Complete**\n\nAdd hello.sh #full-auto\n\n# ===GOAL===\n- [ ] **Complete**\n\nAdd bye.sh GOAL-TWO-BREAKS #full-auto\n\n# ===GOAL===\n- [ ] **Complete**\n\nAdd docs #full-auto')"
[ "$(cat "$E2E_PROJECT/.zemble/plan.md")" = "$expected" ] || e2e_fail "plan.md: $(cat "$E2E_PROJECT/.zemble/plan.md")"
[ "$(tail -c 1 "$E2E_PROJECT/.zemble/plan.md" | od -An -c | tr -d ' ')" = '\n' ] || e2e_fail "the final line break was lost"
requests="$(curl -sf "$ZEMBLE_CLOUD_URL/standin/relay-requests")" || e2e_fail "no request log from the stand-in"
grep -q "Add hello.sh" <<<"$requests" || e2e_fail "goal 1 sent no request"
! grep -q "Add docs" <<<"$requests" || e2e_fail "goal 3 ran"

# Ctrl+R while goal 2 waits for the model: goal 1 stays ticked, goal 2 open, the prompt is back.
e2e_send -l "/clear"
e2e_send Enter
e2e_send -l "/read-goal-set slow.md"
e2e_send Enter
e2e_poll 'grep -q "^ - \[X\] \*\*Complete\*\*" "$E2E_PROJECT/.zemble/slow.md"' || e2e_fail "goal 1 of slow.md was not ticked"
e2e_wait_for "GOAL-TWO-WAITS"
e2e_send C-r
e2e_wait_for "Zemble has been reset"
e2e_send -l "/read-goal-set"
e2e_send Enter
e2e_wait_for "Error: /read-goal-set requires one filename or filepath."
[ "$(grep -c '^ - \[X\] \*\*Complete\*\*' "$E2E_PROJECT/.zemble/slow.md")" = 1 ] || e2e_fail "slow.md: $(cat "$E2E_PROJECT/.zemble/slow.md")"
e2e_assert_lacks "Failed to complete goal: Add bye.sh GOAL-TWO-WAITS"

e2e_send C-q
e2e_wait_exit >/dev/null
# The slow answer still sleeps inside the stand-in; its exit need not wait for it.
{ kill -KILL "$E2E_STANDIN_PID" && wait "$E2E_STANDIN_PID"; } 2>/dev/null || true
E2E_STANDIN_PID=""
echo "ok"
