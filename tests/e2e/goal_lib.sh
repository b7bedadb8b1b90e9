# Helpers for the /goal end-to-end tests, on top of lib.sh: a signed-in account at the stand-in, a
# fixture git project, typing a goal, and loading a scenario. Source lib.sh first.

export GIT_AUTHOR_NAME=E2E GIT_AUTHOR_EMAIL=e2e@example.org GIT_COMMITTER_NAME=E2E GIT_COMMITTER_EMAIL=e2e@example.org
E2E_ENV="GIT_AUTHOR_NAME=E2E GIT_AUTHOR_EMAIL=e2e@example.org GIT_COMMITTER_NAME=E2E GIT_COMMITTER_EMAIL=e2e@example.org"

# A git project with a README, a test script that checks hello.sh, and the project configuration
# `$1` (.zemblerc), all committed as "init".
goal_make_project() {
  e2e_make_project
  (
    cd "$E2E_PROJECT"
    printf '# Fixture\n' >README.md
    printf '#!/bin/sh\n[ "$(sh hello.sh)" = hello ] || { echo "FAIL test_hello.sh: hello.sh does not print hello"; exit 1; }\necho "1 passed"\n' >test_hello.sh
    printf '%s' "$1" >.zemblerc
    git add . && git commit -q -m init
  )
}

# Replaces the stand-in's scenario with `$1` (JSON text).
goal_scenario() {
  curl -sf -X POST -H 'Content-Type: application/json' -d "$1" "$ZEMBLE_CLOUD_URL/standin/scenario" >/dev/null ||
    e2e_fail "the stand-in refused the scenario"
}

# Types `$1` into the input box (when given) and submits it with ctrl+s.
goal_submit() {
  if [ -n "$1" ]; then e2e_send -l "$1"; fi
  e2e_send C-s
}

# Clears the output, types /goal and submits `$1` as the goal.
goal_start() {
  e2e_send -l "/clear"
  e2e_send Enter
  e2e_wait_gone "Task completed! Zem on!"
  e2e_send -l "/goal"
  e2e_send Enter
  e2e_wait_for "Please enter your goal."
  goal_submit "$1"
}

# Waits for the single-key menu and presses `$1`.
goal_choose() {
  e2e_wait_for "to make your choice"
  e2e_send "$1"
}
