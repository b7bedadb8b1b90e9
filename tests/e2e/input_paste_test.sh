#!/usr/bin/env bash
# A bracketed paste of 21 lines stands as a placeholder and is submitted whole.
source "$(dirname "$0")/lib.sh"

wait_row() { e2e_poll "e2e_screen | grep -qxF -- $(printf '%q' " $1")" || e2e_fail "no input row: $1"; }

e2e_make_home; e2e_make_project
printf '# zemble\n\n## Command Reference\n\n### /goal\nSets a goal for the project.\n' >"$E2E_TMP/README.md"
e2e_start_standin --readme "$E2E_TMP/README.md"
e2e_start_zemble
e2e_wait_for "Suggested workflows"

{ echo goal; for i in $(seq 2 21); do echo "pasted line $i"; done; } >"$E2E_TMP/paste.txt"
e2e_tmux load-buffer -b big "$E2E_TMP/paste.txt"
e2e_send -l "/help "
e2e_tmux paste-buffer -p -d -b big -t "$E2E_TARGET"
wait_row "/help [paste #1, 21 lines]"
e2e_assert_lacks "pasted line 2"

# Enter sends the restored text: /help receives "goal" as its first word.
e2e_send Enter
e2e_wait_for "Sets a goal for the project."
e2e_wait_gone "[paste #1"

# The history holds the whole text, not the placeholder.
e2e_send Up
wait_row "/help goal"
wait_row "pasted line 2"
wait_row "pasted line 12"
e2e_assert_lacks "[paste #1"
