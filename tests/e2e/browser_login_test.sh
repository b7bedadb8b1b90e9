#!/usr/bin/env bash
# /login in a real browser: headless chromium opens the address /login prints, the stand-in's
# identity form signs in (filled and submitted through the address's fragment, a stand-in test aid)
# and zemble is signed in. After a restart of both the stand-in and zemble the sign-in still holds.
source "$(dirname "$0")/lib.sh"

BROWSER_PID=""
stop_browser() {
  # The browser runs in a session of its own: end its whole group (renderers included).
  if [ -n "$BROWSER_PID" ]; then kill -- "-$BROWSER_PID" >/dev/null 2>&1 || true; fi
  BROWSER_PID=""
}
trap 'stop_browser; e2e_cleanup' EXIT

skip() {
  echo "SKIP: $*"
  exit 77
}
browser="$(command -v chromium || true)"
[ -n "$browser" ] || skip "the browser cannot start: chromium is not installed (it is in scripts/packages.txt)"
# The machine's network is closed: nothing that phones home, and a fresh profile every time.
browser_args=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync)
if ! timeout 60 "$browser" "${browser_args[@]}" --user-data-dir="$E2E_TMP/probe-profile" --dump-dom \
  'data:text/html,<p>browser-ok</p>' 2>"$E2E_TMP/probe.log" | grep -q browser-ok; then
  skip "the browser cannot start: $(tail -n 3 "$E2E_TMP/probe.log")"
fi

e2e_make_home
e2e_make_project
e2e_start_standin
# zemble's own attempt to open a browser does nothing; the test is the browser.
E2E_ENV="ZEMBLE_LOG_LEVEL=debug PATH=/usr/bin:/bin BROWSER=true"
EMAIL="reader@example.com"

e2e_start_zemble
e2e_wait_for "Welcome to Zemble!"
e2e_begin_login
login_url="$E2E_LOGIN_URL"

setsid "$browser" "${browser_args[@]}" --user-data-dir="$E2E_TMP/profile" \
  "$login_url/#standin-email=$EMAIL&standin-password=reader-pw" >"$E2E_TMP/browser.log" 2>&1 &
BROWSER_PID=$!
e2e_wait_for "Logged in as $EMAIL" 60
stop_browser
settings="$E2E_HOME/.zemble.json"
grep -qF '"token": "rt-' "$settings" || e2e_fail "the sign-in was not saved"

e2e_send C-q
e2e_wait_exit >/dev/null
e2e_tmux kill-server >/dev/null 2>&1 || true
E2E_SOCKET="${E2E_SOCKET}-restart"

# Both programs restart; the stand-in comes back from its data folder on another port.
e2e_stop_standin
e2e_start_standin
e2e_start_zemble
e2e_wait_for "Logged in as $EMAIL"
e2e_assert_lacks "Automatic login failed"
e2e_send C-q
e2e_wait_exit >/dev/null
echo "ok"
