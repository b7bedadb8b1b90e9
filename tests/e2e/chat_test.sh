#!/usr/bin/env bash
# A chat in the real program against the stand-in: a message answered after a view_file call (the
# recorded request carries the exact system message and only the chat's tools), the answer shown as
# Markdown, /save and /load of the transcript, the refused names, /thinking and /end.
source "$(dirname "$0")/lib.sh"
GOLDEN="$(dirname "$0")/../unit/chat/chat_system_message.golden"

e2e_make_home
e2e_make_project
e2e_start_standin
KEY="StandinWebApiKey00000000000000000000000"
json_field() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p"; }
account="$(curl -sf -X POST -H 'Content-Type: application/json' \
  -d '{"email": "chat@example.com", "password": "secret-pw", "returnSecureToken": true}' \
  "$ZEMBLE_CLOUD_URL/identity/v1/accounts:signUp?key=$KEY")" || e2e_fail "sign-up at the stand-in failed"
uid="$(echo "$account" | json_field localId)"
refresh_token="$(echo "$account" | json_field refreshToken)"
curl -sf -X POST -H 'Content-Type: application/json' -d "{\"uid\": \"$uid\", \"balance\": 50}" \
  "$ZEMBLE_CLOUD_URL/standin/billing" >/dev/null || e2e_fail "setting the balance failed"
printf '{"login": {"auto": true, "token": "%s"}}' "$refresh_token" >"$E2E_HOME/.zemble.json"
chmod 600 "$E2E_HOME/.zemble.json"

# An initialised project with one file for the model to read.
echo '{}' >"$E2E_PROJECT/.zemblerc"
printf 'print("remember the milk")\n' >"$E2E_PROJECT/hello.py"
curl -sf -X POST -H 'Content-Type: application/json' -d '{"rules": [
  {"name": "look", "contains": "You are a helpful coding assistant called Zemble", "times": 1,
   "reply": {"tool_calls": [{"name": "view_file", "args": {"filepath": "hello.py"}}]}},
  {"name": "answer", "contains": "remember the milk",
   "reply": {"text": "## Milk note\n\nThe file prints **remember the milk**."}}]}' \
  "$ZEMBLE_CLOUD_URL/standin/scenario" >/dev/null || e2e_fail "loading the scenario failed"

e2e_start_zemble
e2e_wait_for "Logged in as chat@example.com"
e2e_send -l "/chat"
e2e_send Enter
e2e_wait_for "Starting chat session."
e2e_wait_for "How can I help?"
e2e_send -l "/goal add a test"
e2e_send C-s
e2e_wait_for "Some commands can only be run in command mode."

e2e_send -l "What does hello.py print?"
e2e_send C-s
e2e_wait_for "The file prints remember the milk."
e2e_assert_has "Milk note"
e2e_assert_lacks "## Milk note"

# The recorded request: the exact system message, the chat's seven tools and nothing else.
curl -sf "$ZEMBLE_CLOUD_URL/standin/relay-requests" >"$E2E_TMP/requests.json"
python3 - "$E2E_TMP/requests.json" "$GOLDEN" <<'PY' || e2e_fail "the recorded chat request is not as expected"
import json, sys
requests = json.load(open(sys.argv[1]))
golden = open(sys.argv[2], encoding="utf-8").read()
assert len(requests) == 2, len(requests)
def strings(v):
    if isinstance(v, str): yield v
    elif isinstance(v, dict):
        for x in v.values(): yield from strings(x)
    elif isinstance(v, list):
        for x in v: yield from strings(x)
payload = requests[0]["payload"]
system = [s for s in strings(payload) if "You are a helpful coding assistant called Zemble" in s]
assert len(system) == 1, len(system)
head, tail = golden.split("{OUTLINE}")
before, url_after = head.split("{README_URL}")
message = system[0]
assert message.startswith(before), "system message head differs"
rest = message[len(before):]
url_end = rest.index(" using\n")
assert rest[:url_end].endswith("/README.md"), rest[:url_end]
rest = rest[url_end:]
assert rest.startswith(url_after), "system message middle differs"
outline = rest[len(url_after):]
assert outline.endswith(tail), "system message tail differs"
outline = outline[: len(outline) - len(tail)]
assert outline.startswith("# Codebase File Structure") and "hello.py" in outline, outline
text = json.dumps(payload)
for tool in ["list_folder", "lookup_file_summaries", "view_file", "run_safe_command", "fetch_page",
             "search_web", "start_goal"]:
    assert '"%s"' % tool in text, tool
for tool in ["save_file", "patch_file", "run_any_command", "remove_file"]:
    assert '"%s"' % tool not in text, tool
PY

# Save and load the transcript; names the program keeps, and files outside its folder, are refused.
e2e_send -l "/save notes"
e2e_send Enter
e2e_wait_for "Chat transcript saved to:"
expected="$(printf '### Zemble\nHow can I help?\n\n### User\nWhat does hello.py print?\n\n### Zemble\n## Milk note\n\nThe file prints **remember the milk**.\n')"
[ "$(cat "$E2E_PROJECT/.zemble/notes.md")" = "$expected" ] || e2e_fail "the transcript differs: $(cat "$E2E_PROJECT/.zemble/notes.md")"
e2e_send -l "/load notes"
e2e_send Enter
e2e_wait_for "Successfully loaded 3 messages from notes.md."
e2e_send -l "/load /etc/hostname"
e2e_send Enter
e2e_wait_value 1 "e2e_count_rows 'can be loaded.'"
e2e_send -l "/load ../../x"
e2e_send Enter
e2e_wait_value 2 "e2e_count_rows 'can be loaded.'"
e2e_send -l "/save summaries.db"
e2e_send Enter
e2e_wait_for "belongs to a file Zemble keeps itself"
[ ! -e "$E2E_PROJECT/.zemble/summaries.db" ] || [ "$(head -c 6 "$E2E_PROJECT/.zemble/summaries.db")" = "SQLite" ] ||
  e2e_fail "summaries.db was overwritten"
e2e_send -l "/thinking Turbo"
e2e_send Enter
e2e_wait_for "Invalid thinking level: turbo. Available: ['default', 'fast', 'more', 'max']"

e2e_send -l "/end"
e2e_send Enter
e2e_wait_for "Chat session ended."
e2e_send C-q
e2e_wait_exit >/dev/null
echo "ok"
