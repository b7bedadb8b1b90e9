#!/usr/bin/env bash
# A saved sign-in that cannot work (an empty or null token) still shows "Logging you in" at first,
# then the automatic sign-in gives the prompt back: typed commands run again.
source "$(dirname "$0")/lib.sh"

e2e_make_home
e2e_make_project
e2e_start_standin

for token in '""' 'null'; do
  printf '{"login": {"auto": true, "token": %s}}' "$token" >"$E2E_HOME/.zemble.json"
  e2e_start_zemble
  e2e_wait_for "Automatic login failed. Please log in again with /login."
  e2e_send -l "/quit"
  e2e_send Enter
  status="$(e2e_wait_exit)"
  [ "$status" = 0 ] || e2e_fail "token $token: zemble exited with status $status"
  e2e_tmux kill-server >/dev/null 2>&1 || true
  # A fresh tmux server for the next start: a new client racing the dying server would fail.
  E2E_SOCKET="${E2E_SOCKET}-next"
done
echo "ok"
