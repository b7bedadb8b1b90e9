#!/usr/bin/env bash
# /epic against the stand-in's default script, as the README tells a person to try it: one
# clarifying question, the goal set of "User Auth: Login!", E (edit the epic), F (feedback), Y with
# directives for every goal, the goal-set file in .zemble/ and N to running it. A second epic of the
# same slug goes to User-Auth-Login_1.md; Y runs its goals one after another, ticks both and gives
# the prompt back. A #full-auto epic asks nothing and runs its goals at once.
source "$(dirname "$0")/lib.sh"
command -v git >/dev/null || { echo "e2e: git is not installed (it is in scripts/packages.txt)" >&2; exit 1; }
source "$(dirname "$0")/goal_lib.sh"

e2e_make_home
goal_make_project '{"testing": {"enabled": false}, "linting": {"enabled": false}, "building": {"enabled": false}}'
E2E_TIMEOUT=30
e2e_start_standin
e2e_sign_in epic@example.com
e2e_start_zemble --no-index
# Tall enough that one epic's whole review stays on the screen.
e2e_resize 120 200
e2e_wait_for "Logged in as epic@example.com"

# Clears the output, types /epic and submits `$1` as the epic.
epic_start() {
  e2e_send -l "/clear"
  e2e_send Enter
  e2e_wait_gone "Generated epic goals"
  e2e_send -l "/epic"
  e2e_send Enter
  e2e_wait_for "Please enter your epic."
  goal_submit "$1"
}
# Answers the scripted clarifying question and the catch-all one.
epic_clarify() {
  e2e_wait_for "Q1: Should users be able to reset a forgotten password?"
  goal_submit "not yet"
  e2e_wait_for "Q2: Is there anything else"
  goal_submit ""
  e2e_wait_for "The epic has been updated based on your clarifications"
}
menus() { e2e_count_rows "Do you accept the generated goals?"; }
ticks() { grep -c '^ - \[X\] \*\*Complete\*\*' "$1" || true; }

epic_start "add user login"
epic_clarify
e2e_wait_for "Generated epic goals (User Auth: Login!):"
e2e_wait_value 1 menus
for line in "1. Login page" "2. Logout link" "Developer time estimate: 3 hours" "Developer time estimate: 1 hours" \
  "(Y) Save these goals" "(E) Edit the epic and regenerate" "(F) Give feedback and regenerate"; do
  e2e_assert_has "$line"
done

# E: the box holds the restated epic; one more sentence goes at its end.
goal_choose e
e2e_wait_for "Please edit the epic"
e2e_wait_for "Add user login: a login page that checks"
e2e_send End
goal_submit " Sessions last one week."
e2e_wait_for "Updated epic:"
e2e_wait_value 2 menus

# F: the feedback comes back under its heading and the revised set has three goals.
goal_choose f
e2e_wait_for "Please provide feedback on the generated goals"
goal_submit "add a password reset"
e2e_wait_for "2. Password reset"
e2e_assert_has "Feedback:"
e2e_assert_has "add a password reset"
e2e_wait_value 3 menus

goal_choose y
e2e_wait_for "Enter directives to apply to every goal (e.g. #commit):"
goal_submit "#commit #no-test"
e2e_wait_for "Epic goals created and saved. Zem on!"
e2e_assert_has "Saved epic goals to $E2E_PROJECT/.zemble/User-Auth-Login.md"
e2e_wait_for "Would you like to start working on the newly created goals?"
e2e_assert_has "(N) Return to command input"

file="$E2E_PROJECT/.zemble/User-Auth-Login.md"
golden="$(printf '%s\n' \
  '# ===EPIC===' '' \
  'Add user login: a login page that checks e-mail and password, a session for the signed-in user, and a logout link. Sessions last one week.' '' \
  '# ===GOAL===' '- [ ] **Complete**' '' \
  'Add a login page with e-mail and password fields that checks the credentials and starts a session.' '' \
  'Acceptance criteria:' '- A wrong password shows an error and no session starts.' '- The right password opens the start page.' '' \
  '#commit' '#no-test' '' \
  '# ===GOAL===' '- [ ] **Complete**' '' \
  'Let users reset a forgotten password through an e-mail link that expires after one hour.' '' \
  '#commit' '#no-test' '' \
  '# ===GOAL===' '- [ ] **Complete**' '' \
  'Add a logout link on every page that ends the session and returns to the login page.' '' \
  '#commit' '#no-test')"
[ "$(cat "$file")" = "$golden" ] || e2e_fail "goal-set file: $(cat "$file")"
[ "$(tail -c 2 "$file" | od -An -c | tr -d ' ')" = 't\n' ] || e2e_fail "the file does not end in one line break"

# N: nothing runs and the file stays as written.
goal_choose n
[ "$(cat "$file")" = "$golden" ] || e2e_fail "the goal-set file changed after N"
e2e_assert_lacks "Working on goals"

# The same slug again (the prompt is back after N): the next free name. Y runs its goals (#full-auto each, so no menus).
epic_start "add user login"
epic_clarify
e2e_wait_value 1 menus
goal_choose y
e2e_wait_for "Enter directives to apply to every goal (e.g. #commit):"
goal_submit "#full-auto"
e2e_wait_for "Saved epic goals to $E2E_PROJECT/.zemble/User-Auth-Login_1.md"
[ "$(cat "$file")" = "$golden" ] || e2e_fail "the first goal-set file changed"
goal_choose y
e2e_wait_value 2 "ticks '$E2E_PROJECT/.zemble/User-Auth-Login_1.md'" 90
e2e_wait_value 2 "e2e_count_rows 'Task completed! Zem on!'"
e2e_assert_lacks "Failed to complete goal"
e2e_assert_lacks "An error occurred during epic goal iteration."
[ "$(ticks "$file")" = 0 ] || e2e_fail "the first goal-set file was ticked"

# A #full-auto epic: no question, no menu and no offer; its goals run at once with its directives.
epic_start "add user login #full-auto"
e2e_wait_for "Saved epic goals to $E2E_PROJECT/.zemble/User-Auth-Login_2.md"
e2e_wait_value 2 "ticks '$E2E_PROJECT/.zemble/User-Auth-Login_2.md'" 90
e2e_wait_value 2 "e2e_count_rows 'Task completed! Zem on!'"
e2e_assert_has "Epic goals auto-accepted in #full-auto mode."
for line in "Q1:" "Do you accept the generated goals?" "Would you like to start working"; do e2e_assert_lacks "$line"; done

# The prompt is back: a command runs.
e2e_send -l "/epic now"
e2e_send Enter
e2e_wait_for "Error: /epic does not accept parameters. Usage: /epic"

e2e_send C-q
e2e_wait_exit >/dev/null
echo "ok"
