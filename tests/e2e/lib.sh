# Helpers for end-to-end tests: the real zemble in tmux against zemble-standin. Source this file
# from a test script; everything it starts is stopped when the script exits.
#
#   source "$(dirname "$0")/lib.sh"
#   e2e_make_home; e2e_make_project
#   e2e_start_standin --latest-version 99.0.0
#   e2e_start_zemble
#   e2e_wait_for "Welcome to Zemble!"
#   e2e_send C-q
#   e2e_wait_exit
#
# Needs ZEMBLE_BIN and ZEMBLE_STANDIN (ctest sets both). Waits poll the screen until a text shows
# or a time-out passes (E2E_TIMEOUT seconds, default 15); they never sleep a fixed time.
set -euo pipefail

: "${ZEMBLE_BIN:?ZEMBLE_BIN must name the zemble binary}"
: "${ZEMBLE_STANDIN:?ZEMBLE_STANDIN must name the zemble-standin binary}"
command -v tmux >/dev/null || { echo "e2e: tmux is not installed" >&2; exit 1; }

E2E_TIMEOUT="${E2E_TIMEOUT:-15}"
E2E_TMP="$(mktemp -d "${TMPDIR:-/tmp}/zemble-e2e.XXXXXX")"
# One tmux server per test run, so parallel tests never see each other's sessions.
E2E_SOCKET="zemble-e2e-$$-${RANDOM}"
E2E_TARGET="zemble"
E2E_HOME=""
E2E_PROJECT=""
E2E_STANDIN_PID=""
E2E_EXIT_MARK="__zemble_exited__"

e2e_cleanup() {
  e2e_stop_browser
  tmux -L "$E2E_SOCKET" kill-server >/dev/null 2>&1 || true
  if [ -n "$E2E_STANDIN_PID" ]; then
    kill "$E2E_STANDIN_PID" >/dev/null 2>&1 || true
    kill -CONT "$E2E_STANDIN_PID" >/dev/null 2>&1 || true
    wait "$E2E_STANDIN_PID" 2>/dev/null || true
  fi
  rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

e2e_tmux() { tmux -L "$E2E_SOCKET" -f /dev/null "$@"; }

# A fresh home folder for the run (settings, logs); sets E2E_HOME.
e2e_make_home() {
  E2E_HOME="$E2E_TMP/home"
  mkdir -p "$E2E_HOME"
}

# A fresh project folder (a git repository when git is there); sets E2E_PROJECT.
e2e_make_project() {
  E2E_PROJECT="$E2E_TMP/project"
  mkdir -p "$E2E_PROJECT"
  if command -v git >/dev/null; then git -C "$E2E_PROJECT" init -q >/dev/null 2>&1 || true; fi
}

# Polls `$1` (a command) every 50 ms until it succeeds or `$2` seconds pass; status 1 on time-out.
e2e_poll() {
  local check="$1" timeout="${2:-$E2E_TIMEOUT}"
  local deadline=$((SECONDS + timeout))
  until eval "$check"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}

# Starts zemble-standin on a free port with the given extra options; exports ZEMBLE_CLOUD_URL.
e2e_start_standin() {
  local port_file="$E2E_TMP/standin.port"
  rm -f "$port_file"
  "$ZEMBLE_STANDIN" --port 0 --port-file "$port_file" --data-dir "$E2E_TMP/standin-data" "$@" \
    >"$E2E_TMP/standin.log" 2>&1 &
  E2E_STANDIN_PID=$!
  e2e_poll "[ -s '$port_file' ]" || e2e_fail "zemble-standin did not start: $(cat "$E2E_TMP/standin.log")"
  export ZEMBLE_CLOUD_URL="http://127.0.0.1:$(cat "$port_file")"
  ZEMBLE_SEALED_BOX_PUBLIC_KEY="$(curl -fsS "$ZEMBLE_CLOUD_URL/standin/public-key")"
  export ZEMBLE_SEALED_BOX_PUBLIC_KEY
}

# Signs `$1` up at the stand-in and lets zemble sign in with it at start.
e2e_sign_in() {
  local key="StandinWebApiKey00000000000000000000000" signup
  signup="$(curl -sf -X POST -H 'Content-Type: application/json' \
    -d "{\"email\": \"$1\", \"password\": \"secret-pw\", \"returnSecureToken\": true}" \
    "$ZEMBLE_CLOUD_URL/identity/v1/accounts:signUp?key=$key")" || e2e_fail "sign-up at the stand-in failed"
  printf '{"login": {"auto": true, "token": "%s"}}' \
    "$(echo "$signup" | sed -n 's/.*"refreshToken":"\([^"]*\)".*/\1/p')" >"$E2E_HOME/.zemble.json"
  chmod 600 "$E2E_HOME/.zemble.json"
}

# Headless chromium for tests that need a real browser. The machine's network is closed: nothing
# that phones home, and a fresh profile for every start.
E2E_BROWSER_PID=""
E2E_BROWSER_ARGS=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync)

# Skips the test (exit 77) with the reason when the browser cannot start.
e2e_need_browser() {
  local reason=""
  if ! command -v chromium >/dev/null; then
    reason="chromium is not installed (it is in scripts/packages.txt)"
  elif ! timeout 60 chromium "${E2E_BROWSER_ARGS[@]}" --user-data-dir="$E2E_TMP/probe-profile" --dump-dom \
    'data:text/html,<p>browser-ok</p>' 2>"$E2E_TMP/probe.log" | grep -q browser-ok; then
    reason="$(tail -n 3 "$E2E_TMP/probe.log")"
  fi
  [ -z "$reason" ] && return 0
  echo "SKIP: the browser cannot start: $reason"
  exit 77
}

# Opens `$1` in the browser, in a session of its own so that e2e_stop_browser ends all its processes.
e2e_open_browser() {
  e2e_stop_browser
  setsid chromium "${E2E_BROWSER_ARGS[@]}" --user-data-dir="$(mktemp -d "$E2E_TMP/profile.XXXXXX")" "$1" \
    >>"$E2E_TMP/browser.log" 2>&1 &
  E2E_BROWSER_PID=$!
}

e2e_stop_browser() {
  if [ -n "$E2E_BROWSER_PID" ]; then kill -- "-$E2E_BROWSER_PID" >/dev/null 2>&1 || true; fi
  E2E_BROWSER_PID=""
}

# Freezes / resumes the stand-in: while frozen it accepts connections but never answers, so
# requests to the cloud hang until their time-outs (a sign-in that stays busy, for example).
e2e_pause_standin() { kill -STOP "$E2E_STANDIN_PID"; }
e2e_resume_standin() { kill -CONT "$E2E_STANDIN_PID"; }

# Starts zemble in the project folder in a 120x40 tmux window, with the test's HOME and the
# stand-in's address. Extra arguments go to zemble; extra environment as NAME=value in E2E_ENV.
# When zemble ends, its exit status is shown as "__zemble_exited__ <status>".
e2e_start_zemble() {
  [ -n "$E2E_HOME" ] || e2e_make_home
  [ -n "$E2E_PROJECT" ] || e2e_make_project
  local cmd
  cmd="$(printf '%q ' env "HOME=$E2E_HOME" "ZEMBLE_CLOUD_URL=${ZEMBLE_CLOUD_URL:-}" \
    "ZEMBLE_LOG_FILE=$E2E_TMP/zemble.log" ${E2E_ENV:-} "$ZEMBLE_BIN" "$@")"
  e2e_tmux new-session -d -s "$E2E_TARGET" -x 120 -y 40 -c "$E2E_PROJECT" \
    "$cmd; status=\$?; echo; echo $E2E_EXIT_MARK \$status; sleep 3600"
}

# The screen as text.
e2e_screen() { e2e_tmux capture-pane -p -t "$E2E_TARGET"; }

# Sends tmux key names ("C-q", "Enter") or, with -l first, literal text.
e2e_send() { e2e_tmux send-keys -t "$E2E_TARGET" "$@"; }

# Changes the window's size: e2e_resize COLUMNS ROWS.
e2e_resize() { e2e_tmux resize-window -t "$E2E_TARGET" -x "$1" -y "$2"; }

e2e_screen_has() { e2e_screen | grep -qF -- "$1"; }

# Waits until the screen shows `$1` (a fixed text); fails the test on time-out.
e2e_wait_for() {
  local text="$1" timeout="${2:-$E2E_TIMEOUT}"
  e2e_poll "e2e_screen_has $(printf '%q' "$text")" "$timeout" || e2e_fail "timed out waiting for: $text"
}

# Waits until the screen no longer shows `$1`; fails the test on time-out.
e2e_wait_gone() {
  local text="$1" timeout="${2:-$E2E_TIMEOUT}"
  e2e_poll "! e2e_screen_has $(printf '%q' "$text")" "$timeout" || e2e_fail "timed out waiting for '$text' to go"
}

# Waits until `$2` (a command printing a number) prints `$1`; fails the test on time-out.
e2e_wait_value() {
  local want="$1" probe="$2" timeout="${3:-$E2E_TIMEOUT}"
  e2e_poll "[ \"\$($probe)\" = $(printf '%q' "$want") ]" "$timeout" ||
    e2e_fail "timed out waiting for '$probe' to give $want (last: $(eval "$probe"))"
}

# Waits until zemble has ended and prints its exit status.
e2e_wait_exit() {
  e2e_wait_for "$E2E_EXIT_MARK" "${1:-$E2E_TIMEOUT}"
  e2e_screen | sed -n "s/^$E2E_EXIT_MARK \([0-9]*\)$/\1/p" | tail -n 1
}

# Types /login and waits for the sign-in page's address that zemble prints; sets E2E_LOGIN_URL.
e2e_begin_login() {
  e2e_send -l "/login"
  e2e_send Enter
  e2e_wait_for "If the login page did not automatically open, visit:"
  E2E_LOGIN_URL="$(e2e_screen | grep -o 'http://localhost:[0-9]*' | head -n 1)"
  [ -n "$E2E_LOGIN_URL" ] || e2e_fail "no login address on the screen"
}

# The number of screen rows holding `$1` (a fixed text).
e2e_count_rows() { e2e_screen | grep -cF -- "$1" || true; }

# The application log of the run so far.
e2e_log() { cat "$E2E_TMP/zemble.log" 2>/dev/null || true; }

e2e_fail() {
  echo "FAIL: $*" >&2
  if e2e_tmux has-session -t "$E2E_TARGET" 2>/dev/null; then
    echo "--- screen ---" >&2
    e2e_screen >&2 || true
  fi
  echo "--- log ---" >&2
  e2e_log | tail -n 40 >&2
  exit 1
}

# Fails unless the screen shows / does not show `$1` now.
e2e_assert_has() { e2e_screen_has "$1" || e2e_fail "screen lacks: $1"; }
e2e_assert_lacks() { ! e2e_screen_has "$1" || e2e_fail "screen shows: $1"; }
