#!/usr/bin/env bash
# The settings commands in the real program: quoted commands stored without their quotes, the
# developer rate (priced by /usage), the tool-call log across a restart, feedback reaching the
# stand-in (and a reset that sends nothing), and /upgrade with a fake installer that succeeds,
# fails or does not list us.
source "$(dirname "$0")/lib.sh"

e2e_make_home
e2e_make_project
e2e_start_standin
KEY="StandinWebApiKey00000000000000000000000"
EMAIL="settings@example.com"
json_field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p"; }
rc="$E2E_PROJECT/.zemblerc"
rc_has() { grep -qF -- "$1" "$rc" || e2e_fail ".zemblerc lacks: $1 ($(cat "$rc"))"; }

# A signed-in user through the saved sign-in.
curl -sf -X POST -H 'Content-Type: application/json' \
  -d "{\"email\": \"$EMAIL\", \"password\": \"secret-pw\", \"returnSecureToken\": true}" \
  "$ZEMBLE_CLOUD_URL/identity/v1/accounts:signUp?key=$KEY" >/dev/null || e2e_fail "sign-up failed"
refresh="$(curl -sf -X POST -H 'Content-Type: application/json' \
  -d "{\"email\": \"$EMAIL\", \"password\": \"secret-pw\", \"returnSecureToken\": true}" \
  "$ZEMBLE_CLOUD_URL/identity/v1/accounts:signInWithPassword?key=$KEY" | json_field refreshToken)"
printf '{"login": {"auto": true, "token": "%s"}}' "$refresh" >"$E2E_HOME/.zemble.json"

# The fake installer: "list" prints the listing in $E2E_TMP/listing; anything else records its
# words and exits with the code in $E2E_TMP/upgrade-code.
mkdir -p "$E2E_TMP/bin"
cat >"$E2E_TMP/bin/fake-pip" <<SCRIPT
#!/bin/sh
if [ "\$1" = list ]; then cat "$E2E_TMP/listing"; exit 0; fi
echo "\$@" >>"$E2E_TMP/upgrades"
exit \$(cat "$E2E_TMP/upgrade-code")
SCRIPT
chmod +x "$E2E_TMP/bin/fake-pip"
echo "zemble 0.1.0" >"$E2E_TMP/listing"
echo 0 >"$E2E_TMP/upgrade-code"
E2E_ENV="ZEMBLE_LOG_LEVEL=debug ZEMBLE_INSTALLER=$E2E_TMP/bin/fake-pip BROWSER=true"

e2e_start_zemble
e2e_wait_for "Logged in as $EMAIL"

# Quoted phrases are one word each and are stored without their quotes.
e2e_send -l '/linting set "ruff check ." "ruff check --fix ."'; e2e_send Enter
e2e_wait_for "Saved linting commands and enabled linting."
e2e_wait_for '  Fix  : `ruff check --fix .`'
rc_has '"check": "ruff check ."'
rc_has '"fix": "ruff check --fix ."'
e2e_send -l '/building set "npm  run build"'; e2e_send Enter
e2e_wait_for "Saved building command: npm  run build"
rc_has '"command": "npm  run build"'

e2e_send -l "/dev-rate 85"; e2e_send Enter
e2e_wait_for 'Developer rate set to $85.00/h.'
rc_has '"dev_rate": 85.0'
e2e_send -l "/dev-rate inf"; e2e_send Enter
e2e_wait_for "Error: Invalid developer rate. Please provide a positive numeric value"
rc_has '"dev_rate": 85.0'
e2e_send -l "/usage"; e2e_send Enter
e2e_wait_for '@ $85/h'

# The tool-call log: switched on, remembered, started again by the next start.
tool_log="$E2E_HOME/.zemble/logs/tool_calls.log"
e2e_send -l "/logging on"; e2e_send Enter
e2e_wait_for "Tool call logging enabled."
grep -qF '"logging": true' "$E2E_HOME/.zemble.json" || e2e_fail "the choice was not saved"
[ -f "$tool_log" ] || e2e_fail "no tool-call log after /logging on"
e2e_send C-q
e2e_wait_exit >/dev/null
e2e_tmux kill-server >/dev/null 2>&1 || true
E2E_SOCKET="${E2E_SOCKET}-restart"
rm -f "$tool_log"
e2e_start_zemble
e2e_wait_for "Logged in as $EMAIL"
e2e_poll "[ -f '$tool_log' ]" || e2e_fail "the restart did not start the tool-call log"

# Feedback over several lines, sent with ctrl+s, arrives trimmed with its six fields in order.
e2e_send -l "/feedback"; e2e_send Enter
e2e_wait_for "Please enter your feedback (Ctrl+S or Ctrl+Enter to submit)"
e2e_send -l "   Great tool."; e2e_send Enter
e2e_send -l "Second line.   "; e2e_send C-s
e2e_wait_for "Thank you! Your feedback has been recorded."
stored="$(curl -sf "$ZEMBLE_CLOUD_URL/standin/feedback")"
fields="$(echo "$stored" | python3 -c '
import json, sys
docs = json.load(sys.stdin)
assert len(docs) == 1, docs
f = docs[0]["fields"]
print(",".join(f))
print(json.dumps(f["feedback"]["stringValue"]))
print(f["email"]["stringValue"], f["read"]["booleanValue"], f["follow_up"]["booleanValue"])
')" || e2e_fail "stored feedback: $stored"
[ "$(echo "$fields" | sed -n 1p)" = "email,user_id,created_at,feedback,read,follow_up" ] || e2e_fail "fields: $fields"
[ "$(echo "$fields" | sed -n 2p)" = '"Great tool.\nSecond line."' ] || e2e_fail "text: $fields"
[ "$(echo "$fields" | sed -n 3p)" = "$EMAIL False False" ] || e2e_fail "values: $fields"
if e2e_log | grep -qF "Great tool."; then e2e_fail "the feedback text reached the log"; fi

# The reset while the text is awaited sends nothing and gives the prompt back.
e2e_send -l "/clear"; e2e_send Enter
e2e_wait_gone "Thank you!"
e2e_send -l "/feedback"; e2e_send Enter
e2e_wait_for "Please enter your feedback"
e2e_send -l "never sent"; e2e_send C-r
e2e_poll "e2e_log | grep -qF 'on_feedback_command was cancelled by user'" || e2e_fail "the reset did not end /feedback"
e2e_send -l "/dev-rate 90"; e2e_send Enter
e2e_wait_for 'Developer rate set to $90.00/h.'
[ "$(curl -sf "$ZEMBLE_CLOUD_URL/standin/feedback" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')" = 1 ] ||
  e2e_fail "the reset sent feedback"

# /upgrade: succeeds, fails, then an installer that does not list zemble is not asked to upgrade.
e2e_send -l "/upgrade"; e2e_send Enter
e2e_wait_for "Upgrade complete. Please restart Zemble for changes to take effect."
[ "$(cat "$E2E_TMP/upgrades")" = "upgrade zemble" ] || e2e_fail "installer words: $(cat "$E2E_TMP/upgrades")"
echo 1 >"$E2E_TMP/upgrade-code"
e2e_send -l "/upgrade"; e2e_send Enter
e2e_wait_for "Upgrade failed. Please upgrade manually."
echo "other 1.0" >"$E2E_TMP/listing"
e2e_send -l "/upgrade"; e2e_send Enter
e2e_wait_for "so it cannot be upgraded using this command."
[ "$(wc -l <"$E2E_TMP/upgrades")" = 2 ] || e2e_fail "an unlisted installer was asked to upgrade"
# The input works afterwards.
e2e_send -l "/auto-commit on"; e2e_send Enter
e2e_wait_for "Auto-commit setting updated to ON"
echo "ok"
