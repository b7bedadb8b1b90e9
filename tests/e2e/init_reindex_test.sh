#!/usr/bin/env bash
# /init in a small project: the default configuration and ignore files, the .gitignore entry, the
# file-count table, the first index; then /reindex with nothing changed and after a change.
source "$(dirname "$0")/lib.sh"

e2e_make_home
e2e_make_project
e2e_start_standin
KEY="StandinWebApiKey00000000000000000000000"

json_field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p"; }
account="$(curl -sf -X POST -H 'Content-Type: application/json' \
  -d '{"email": "init@example.com", "password": "secret-pw", "returnSecureToken": true}' \
  "$ZEMBLE_CLOUD_URL/identity/v1/accounts:signUp?key=$KEY")" || e2e_fail "sign-up at the stand-in failed"
uid="$(echo "$account" | json_field localId)"
refresh_token="$(echo "$account" | json_field refreshToken)"
curl -sf -X POST -H 'Content-Type: application/json' -d "{\"uid\": \"$uid\", \"balance\": 50}" \
  "$ZEMBLE_CLOUD_URL/standin/billing" >/dev/null || e2e_fail "setting the balance failed"
printf '{"login": {"auto": true, "token": "%s"}}' "$refresh_token" >"$E2E_HOME/.zemble.json"

mkdir -p "$E2E_PROJECT/src"
printf 'def main():\n    return 0\n' >"$E2E_PROJECT/src/app.py"
printf 'def helper():\n    return 1\n' >"$E2E_PROJECT/src/util.py"
printf '# Demo\n' >"$E2E_PROJECT/README.md"
printf 'node_modules' >"$E2E_PROJECT/.gitignore"  # no final line break

e2e_start_zemble
e2e_wait_for "Logged in as init@example.com"

e2e_send -l "/init"
e2e_send Enter
e2e_wait_for "File counts by extension:"
e2e_wait_for "Press 'Y' or 'N' to make your choice"
e2e_assert_has "files found in \`$E2E_PROJECT\`"
e2e_screen | grep -Eq '^ +\*\.py +2 +\*\.md +1$' || e2e_fail "the table has no row for the two .py files"
e2e_send y
e2e_wait_for "Codebase initialised successfully!" 60

expected_rc='{
  "linting": {
    "enabled": false,
    "check": "",
    "fix": ""
  },
  "testing": {
    "enabled": false,
    "command": ""
  },
  "building": {
    "enabled": false,
    "command": ""
  },
  "auto_commit": false,
  "dev_rate": null,
  "ignore_files": [
    ".zembleignore",
    ".gitignore"
  ]
}'
[ "$(cat "$E2E_PROJECT/.zemblerc")" = "$expected_rc" ] || e2e_fail "unexpected .zemblerc: $(cat "$E2E_PROJECT/.zemblerc")"
[ "$(wc -l <"$E2E_PROJECT/.zemblerc")" = 20 ] || e2e_fail ".zemblerc is not 21 lines without a final line break"
# The default ignore file: the program's default patterns, then a line break.
src="$ZEMBLE_SOURCE_DIR/src/zemble/config/ignore_defaults.cpp"
expected_ignore="$E2E_TMP/expected.zembleignore"
{ echo; sed -n '/R"IGN($/,/^)IGN";$/p' "$src" | sed '1d;$d'; echo; } >"$expected_ignore"
cmp -s "$expected_ignore" "$E2E_PROJECT/.zembleignore" || e2e_fail "unexpected .zembleignore"
[ "$(cat "$E2E_PROJECT/.gitignore")" = $'node_modules\n.zemble/' ] || e2e_fail "unexpected .gitignore: $(cat "$E2E_PROJECT/.gitignore")"
[ -s "$E2E_PROJECT/.zemble/summaries.db" ] || e2e_fail "no summaries database"

e2e_send -l "/reindex"
e2e_send Enter
e2e_wait_for "Codebase index is up-to-date."

# A change since the last run: the next /reindex summarises just that file.
printf 'def main():\n    return 2\n' >"$E2E_PROJECT/src/app.py"
e2e_send -l "/clear"
e2e_send Enter
e2e_wait_gone "Codebase index is up-to-date."
e2e_send -l "/reindex"
e2e_send Enter
e2e_wait_for "Codebase index is up-to-date."
e2e_assert_has "[1/1] Analysed: src/app.py"
e2e_send -l "/quit"
e2e_send Enter
e2e_wait_exit >/dev/null
echo "ok"
