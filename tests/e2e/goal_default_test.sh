#!/usr/bin/env bash
# The stand-in's default script carries a person through /goal in a fresh git project, as the
# README shows: one clarifying question, the proposal, hello.sh written through a tool call, and
# the commit.
source "$(dirname "$0")/lib.sh"
command -v git >/dev/null || { echo "e2e: git is not installed (it is in scripts/packages.txt)" >&2; exit 1; }
source "$(dirname "$0")/goal_lib.sh"

e2e_make_home
e2e_make_project
e2e_start_standin
e2e_sign_in default@example.com
e2e_start_zemble
e2e_resize 120 80
e2e_wait_for "Logged in as default@example.com"

goal_start "add a hello script #commit"
e2e_wait_for "Codebase initialised successfully!"
e2e_wait_for "Q1: Should the script print anything besides \"Hello, world!\"?"
goal_submit "no"
e2e_wait_for "Q2: Is there anything else about the goal"
goal_submit ""
e2e_wait_for "The goal has been updated based on your clarifications"
e2e_wait_for "No further clarification needed."
e2e_wait_for "Here's the proposed implementation:"
goal_choose y
e2e_wait_for "Task completed! Zem on!"
e2e_assert_has "Changes committed to branch"

[ "$(git -C "$E2E_PROJECT" log -1 --format=%s)" = "Add a hello script" ] || e2e_fail "no commit: $(git -C "$E2E_PROJECT" log -1 2>&1)"
[ "$(git -C "$E2E_PROJECT" show --name-only --format= HEAD)" = "hello.sh" ] || e2e_fail "the commit holds other files"
[ "$(sh "$E2E_PROJECT/hello.sh")" = "Hello, world!" ] || e2e_fail "hello.sh does not greet"

e2e_send C-q
e2e_wait_exit >/dev/null
echo "ok"
