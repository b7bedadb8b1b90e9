#!/usr/bin/env bash
# Billing in the real program against the stand-in: /add-funds with a saved card and through the
# checkout page (a stub browser on PATH records the address), a refused page address, /usage and
# its balance colours, /payment-details, /auto-charge writing the settings, and the usage log that
# --usage appends on every exit.
source "$(dirname "$0")/lib.sh"

e2e_make_home
e2e_make_project
e2e_start_standin
KEY="StandinWebApiKey00000000000000000000000"
EMAIL="billing@example.com"
json_field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p"; }

account="$(curl -sf -X POST -H 'Content-Type: application/json' \
  -d "{\"email\": \"$EMAIL\", \"password\": \"secret-pw\", \"returnSecureToken\": true}" \
  "$ZEMBLE_CLOUD_URL/identity/v1/accounts:signUp?key=$KEY")" || e2e_fail "sign-up at the stand-in failed"
uid="$(echo "$account" | json_field localId)"
refresh="$(echo "$account" | json_field refreshToken)"
printf '{"login": {"auto": true, "token": "%s"}}' "$refresh" >"$E2E_HOME/.zemble.json"

billing() { curl -sf -X POST -H 'Content-Type: application/json' -d "$2" "$ZEMBLE_CLOUD_URL/standin/$1" >/dev/null ||
  e2e_fail "stand-in control $1 failed"; }
set_account() { billing billing "{\"uid\": \"$uid\", \"balance\": $1, \"card\": $2}"; }

# The stub browser records each address it is asked to open.
mkdir -p "$E2E_TMP/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >>"%s"\n' "$E2E_TMP/opened" >"$E2E_TMP/bin/xdg-open"
chmod +x "$E2E_TMP/bin/xdg-open"
opened_count() { if [ -f "$E2E_TMP/opened" ]; then wc -l <"$E2E_TMP/opened"; else echo 0; fi; }

E2E_ENV="ZEMBLE_LOG_LEVEL=debug PATH=$E2E_TMP/bin:/usr/bin:/bin RUN=r1"
USAGE_ARG='~/logs/$RUN/usage.jsonl'
usage_file="$E2E_HOME/logs/r1/usage.jsonl"
type_command() { e2e_send -l "$1"; e2e_send Enter; }

set_account 1222.16 true
e2e_start_zemble --usage "$USAGE_ARG"
e2e_wait_for "Logged in as $EMAIL"

# A saved card is charged at once; the amount is cut to whole cents.
type_command "/add-funds 12.345"
e2e_wait_for 'Payment of $12.34 has been processed successfully! Your current balance is now: $1,234.50'

# /usage colours the balance by its band (green above $5, red at or below the trigger).
type_command "/usage"
e2e_wait_for 'Current Balance: $1,234.50'
e2e_tmux capture-pane -e -p -t "$E2E_TARGET" | grep -F 'Current Balance' |
  grep -qP '\x1b\[[0-9;]*32m\$1,234\.50' || e2e_fail "a high balance is not green"
type_command "/clear"
e2e_wait_gone 'Current Balance'
set_account 1 true
type_command "/usage"
e2e_wait_for 'Current Balance: $1.00'
e2e_tmux capture-pane -e -p -t "$E2E_TARGET" | grep -F 'Current Balance' |
  grep -qP '\x1b\[[0-9;]*31m\$1\.00' || e2e_fail "a low balance is not red"
type_command "/clear"
e2e_wait_gone 'Current Balance'

# Without a card the checkout page opens in the browser and its link is shown; opening it saves
# the card and credits the amount.
set_account 0 false
type_command "/add-funds 25"
e2e_wait_for "Please complete the Stripe checkout to add funds to your account."
e2e_wait_value 1 opened_count
url="$(head -n 1 "$E2E_TMP/opened")"
case "$url" in "$ZEMBLE_CLOUD_URL/standin/checkout/"*) ;; *) e2e_fail "the browser got: $url" ;; esac
e2e_assert_has "$url"
curl -sf "$url" >/dev/null || e2e_fail "the checkout page did not open"
type_command "/clear"
e2e_wait_gone "Please complete the Stripe checkout"
type_command "/add-funds 5"
e2e_wait_for 'Payment of $5.00 has been processed successfully! Your current balance is now: $30.00'

# A page address that is not a web address never reaches the browser, and nothing is charged.
set_account 0 false
billing billing-next '{"function": "get_payment_details", "body": {"success": true, "payload": {"session_url": "file:///etc/passwd"}}}'
type_command "/add-funds 9"
e2e_wait_for "Error: Failed to initiate checkout for payment details and fund addition."
[ "$(opened_count)" = 1 ] || e2e_fail "a refused address reached the browser"
charges="$(curl -sf "$ZEMBLE_CLOUD_URL/standin/billing-calls" | grep -o '"function":"take_payment"' | wc -l)"
[ "$charges" = 2 ] || e2e_fail "a refused checkout charged the card ($charges charges)"
if e2e_log | grep -qF "$url"; then e2e_fail "a page address reached the log"; fi

# /payment-details: the page, its link and the two notes; the prompt comes back.
type_command "/payment-details"
e2e_wait_for "You can also use /add-funds to add funds to your account."
e2e_assert_has "Note: By default, the app automatically takes a payment of \$10 when your balance drops"
e2e_wait_value 2 opened_count

# /auto-charge writes the settings file: private, with the sign-in kept.
type_command "/auto-charge off 20 5"
e2e_wait_for "Auto-charge settings updated successfully:"
settings="$E2E_HOME/.zemble.json"
python3 - "$settings" "$refresh" <<'PY' || e2e_fail "the settings file is not as expected: $(cat "$settings")"
import json, sys
s = json.load(open(sys.argv[1]))
b = s["balance"]
assert b["auto_charge"] is False and b["charge_amount"] == 20.0 and b["trigger_balance"] == 5.0, b
assert isinstance(b["charge_amount"], float) and isinstance(b["trigger_balance"], float), b
assert s["login"]["token"] == sys.argv[2]
PY
[ "$(stat -c %a "$settings")" = 600 ] || e2e_fail "the settings file is not private"

# Leaving appends one exact line to the usage log; a second run appends a second.
type_command "/quit"
[ "$(e2e_wait_exit)" = 0 ] || e2e_fail "zemble did not exit cleanly"
line_re='^\{"timestamp":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z","input_tokens":0,"output_tokens":0,"cost":0\.0,"dev_time":0\.0\}$'
[ "$(wc -l <"$usage_file")" = 1 ] || e2e_fail "the usage log holds: $(cat "$usage_file")"
grep -qE "$line_re" "$usage_file" || e2e_fail "the usage line is: $(cat "$usage_file")"

e2e_tmux kill-server >/dev/null 2>&1 || true
E2E_SOCKET="${E2E_SOCKET}-second"
e2e_start_zemble --usage "$USAGE_ARG"
e2e_wait_for "Logged in as $EMAIL"
e2e_send C-q
e2e_wait_exit >/dev/null
[ "$(grep -cE "$line_re" "$usage_file")" = 2 ] || e2e_fail "the second run did not add one line: $(cat "$usage_file")"
echo "ok"
