#!/usr/bin/env bash
# /login with the test acting as the browser (the page, the stand-in's identity service, the
# callback with the page's nonce); the sign-in survives a restart through the saved token; /logout
# forgets it.
source "$(dirname "$0")/lib.sh"

e2e_make_home
e2e_make_project
e2e_start_standin
# No browser may open during the test.
E2E_ENV="ZEMBLE_LOG_LEVEL=debug PATH=/usr/bin:/bin BROWSER=true"
KEY="StandinWebApiKey00000000000000000000000"
EMAIL="e2e@example.com"

# A text field of the stand-in's compact JSON answers.
json_field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p"; }

account="$(curl -sf -X POST -H 'Content-Type: application/json' \
  -d "{\"email\": \"$EMAIL\", \"password\": \"secret-pw\", \"returnSecureToken\": true}" \
  "$ZEMBLE_CLOUD_URL/identity/v1/accounts:signUp?key=$KEY")" || e2e_fail "sign-up at the stand-in failed"
uid="$(echo "$account" | json_field localId)"

e2e_start_zemble
e2e_wait_for "Welcome to Zemble!"
e2e_begin_login
login_url="$E2E_LOGIN_URL"

# The browser: load the page, sign in at the identity service, post the tokens with the nonce.
page="$(curl -sf "$login_url/")" || e2e_fail "the login page did not load"
nonce="$(echo "$page" | sed -n 's/.*const signinNonce = "\([0-9a-f]*\)".*/\1/p')"
[ -n "$nonce" ] || e2e_fail "the login page holds no nonce"
signin="$(curl -sf -X POST -H 'Content-Type: application/json' \
  -d "{\"email\": \"$EMAIL\", \"password\": \"secret-pw\", \"returnSecureToken\": true}" \
  "$ZEMBLE_CLOUD_URL/identity/v1/accounts:signInWithPassword?key=$KEY")" || e2e_fail "sign-in failed"
id_token="$(echo "$signin" | json_field idToken)"
refresh_token="$(echo "$signin" | json_field refreshToken)"
record="{\"user_id\": \"$uid\", \"email\": \"$EMAIL\", \"id_token\": \"$id_token\", \"refresh_token\": \"$refresh_token\"}"

# Without the nonce the callback is refused and the sign-in stays open.
status="$(curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' -d "$record" "$login_url/callback")"
[ "$status" = 403 ] || e2e_fail "a callback without the nonce got $status"
reply="$(curl -sf -X POST -H 'Content-Type: application/json' -H "X-Signin-Nonce: $nonce" -d "$record" "$login_url/callback")"
[ "$reply" = '{"status": "success"}' ] || e2e_fail "callback answered: $reply"

e2e_wait_for "Logged in as $EMAIL"
settings="$E2E_HOME/.zemble.json"
grep -qF "\"token\": \"$refresh_token\"" "$settings" || e2e_fail "the sign-in was not saved"
[ "$(stat -c %a "$settings")" = 600 ] || e2e_fail "the settings file is not private"
if e2e_log | grep -qF "$refresh_token" || e2e_log | grep -qF "$id_token"; then e2e_fail "a token reached the log"; fi

e2e_send C-q
e2e_wait_exit >/dev/null
e2e_tmux kill-server >/dev/null 2>&1 || true
# A fresh tmux server for the restart: a new client racing the dying server would fail.
E2E_SOCKET="${E2E_SOCKET}-restart"

# A restart signs in from the saved token.
e2e_start_zemble
e2e_wait_for "Logged in as $EMAIL"
e2e_send -l "/logout"
e2e_send Enter
e2e_wait_for "Logout successful!"
if grep -qF '"token"' "$settings"; then e2e_fail "the saved sign-in is still there after /logout"; fi

e2e_send C-q
e2e_wait_exit >/dev/null
echo "ok"
