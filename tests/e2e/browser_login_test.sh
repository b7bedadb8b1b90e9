#!/usr/bin/env bash
# The README's run command as a newcomer uses it: quiet when nothing needs building, /login in a real
# browser (headless chromium opens the address /login prints; the stand-in's identity form is filled
# and submitted through the address's fragment, a stand-in test aid), and the sign-in still holds
# after zemble restarts (the stand-in is reused) and after the stand-in restarts (from its data
# folder).
source "$(dirname "$0")/lib.sh"
: "${ZEMBLE_SOURCE_DIR:?ZEMBLE_SOURCE_DIR must name the source tree}"

e2e_need_browser
e2e_make_home
e2e_make_project
data="$E2E_HOME/.zemble/standin"
stop_standin() {
  local pid
  pid="$(cat "$data/lock" 2>/dev/null)" || return 0
  kill "$pid" >/dev/null 2>&1 || true
  e2e_poll "! kill -0 $pid 2>/dev/null" || e2e_fail "the stand-in did not stop"
}
trap 'stop_standin; e2e_cleanup' EXIT

# zemble's own attempt to open a browser does nothing; the test opens the browser itself.
E2E_ENV="ZEMBLE_LOG_LEVEL=debug PATH=/usr/bin:/bin BROWSER=true ZEMBLE_BUILD_DIR=$(dirname "$ZEMBLE_BIN")"
ZEMBLE_BIN="$ZEMBLE_SOURCE_DIR/scripts/zemble.sh"
unset ZEMBLE_CLOUD_URL ZEMBLE_SEALED_BOX_PUBLIC_KEY
EMAIL="reader@example.com"

quit_zemble() {
  e2e_send C-q
  e2e_wait_exit >/dev/null
  e2e_tmux kill-server >/dev/null 2>&1 || true
  E2E_SOCKET="${E2E_SOCKET}-again"
}

e2e_start_zemble
e2e_wait_for "Welcome to Zemble!"
for noise in "Building" "ninja" "Re-checking"; do e2e_assert_lacks "$noise"; done
e2e_begin_login
e2e_open_browser "$E2E_LOGIN_URL/#standin-email=$EMAIL&standin-password=reader-pw"
e2e_wait_for "Logged in as $EMAIL" 60
e2e_stop_browser
grep -qF '"token": "rt-' "$E2E_HOME/.zemble.json" || e2e_fail "the sign-in was not saved"
[ "$(stat -c %a "$data/state.json")" = 600 ] || e2e_fail "the stand-in's state file is not private"
first_standin="$(cat "$data/lock")"

# zemble restarts: the running stand-in is reused and the sign-in holds.
quit_zemble
e2e_start_zemble
e2e_wait_for "Logged in as $EMAIL"
[ "$(cat "$data/lock")" = "$first_standin" ] || e2e_fail "a second stand-in was started for the same data folder"

# The stand-in restarts too: a new one starts from the data folder and the sign-in still holds.
quit_zemble
stop_standin
e2e_start_zemble
e2e_wait_for "Logged in as $EMAIL"
e2e_assert_lacks "Automatic login failed"
[ "$(cat "$data/lock")" != "$first_standin" ] || e2e_fail "the stand-in was not restarted"
e2e_send C-q
e2e_wait_exit >/dev/null
echo "ok"
