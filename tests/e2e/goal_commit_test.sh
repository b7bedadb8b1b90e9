#!/usr/bin/env bash
# #commit with hostile change notes: the model names "../x", "-A" and ".git/config" beside the file
# it wrote, in a project that lies in a subfolder of its repository. Only the project's own files
# are committed ("-A" as a file name, never as an option). Then, with no git on PATH, a #commit goal
# still finishes and says why it did not commit.
source "$(dirname "$0")/lib.sh"
command -v git >/dev/null || { echo "e2e: git is not installed (it is in scripts/packages.txt)" >&2; exit 1; }
source "$(dirname "$0")/goal_lib.sh"

e2e_make_home
repo="$E2E_TMP/repo"
E2E_PROJECT="$repo/project"
mkdir -p "$E2E_PROJECT"
git -C "$repo" init -q
printf 'outside the project\n' >"$repo/x"
printf '{}' >"$E2E_PROJECT/.zemblerc"
printf '# Fixture\n' >"$E2E_PROJECT/README.md"
git -C "$repo" add project && git -C "$repo" commit -q -m init
# Untracked beside the goal's files: "git add -A" would take it.
printf 'not the goal\n' >"$E2E_PROJECT/stray.txt"
config_before="$(cat "$repo/.git/config")"

cat >"$E2E_TMP/scenario.json" <<'JSON'
{"rules": [
  {"name": "files", "contains": "==ZEM==PICK_FILE_INSTRUCTIONS==BLE==", "reply": {"final_answer": {"files": ["README.md"]}}},
  {"name": "proposal", "contains": "==ZEM==SUGGEST_SOLUTION_INSTRUCTIONS==BLE==",
   "reply": {"final_answer": {"text": "Write ok.txt.", "dev_time": 1, "modify_files": ["ok.txt", "-A"], "context_files": [], "remove_files": []}}},
  {"name": "code", "contains": "==ZEM==GENERATE_CODE_INSTRUCTIONS==BLE==", "turn": 0,
   "reply": {"tool_calls": [{"name": "save_file", "args": {"filepath": "ok.txt", "contents": "ok\n"}},
                            {"name": "save_file", "args": {"filepath": "-A", "contents": "a file, not an option\n"}}]}},
  {"name": "notes", "contains": "==ZEM==GENERATE_CODE_INSTRUCTIONS==BLE==",
   "reply": {"final_answer": {"deltas": [
     {"filepath": "../x", "deleted": false, "explanation": "Outside."},
     {"filepath": "-A", "deleted": false, "explanation": "A file."},
     {"filepath": ".git/config", "deleted": false, "explanation": "Git's own."},
     {"filepath": "ok.txt", "deleted": false, "explanation": "Fine."}]}}},
  {"name": "headline", "contains": "single-line summaries", "reply": {"text": "Add ok.txt"}},
  {"name": "any reply format", "reply_format": true, "reply": {"final_answer": "auto"}},
  {"name": "anything else", "reply": {"text": "Stand-in model answer."}}
]}
JSON
e2e_start_standin --scenario "$E2E_TMP/scenario.json"
e2e_sign_in commit@example.com
e2e_start_zemble --no-index
e2e_resize 120 80
e2e_wait_for "Logged in as commit@example.com"

goal_start "add ok.txt #full-auto #no-test #commit"
e2e_wait_for "Task completed! Zem on!"
e2e_assert_has "Not committing '../x': it is outside the project or in a protected folder."
e2e_assert_has "Not committing '.git/config': it is outside the project or in a protected folder."
e2e_assert_has "Changes committed to branch"
[ "$(git -C "$repo" show --name-only --format= HEAD | sort | tr '\n' ' ')" = "project/-A project/ok.txt " ] ||
  e2e_fail "the commit holds: $(git -C "$repo" show --name-only --format= HEAD)"
[ "$(git -C "$repo" log -1 --format=%B)" = "$(printf 'Add ok.txt\n\nModified files:\n  - -A\n    A file.\n  - ok.txt\n    Fine.')" ] ||
  e2e_fail "commit message: $(git -C "$repo" log -1 --format=%B)"
git -C "$repo" diff --cached --quiet || e2e_fail "left staged: $(git -C "$repo" diff --cached --name-only)"
[ "$(git -C "$repo" status --porcelain -- x project/stray.txt | sort | tr '\n' ' ')" = "?? project/stray.txt ?? x " ] ||
  e2e_fail "touched outside the goal: $(git -C "$repo" status --porcelain)"
[ "$(cat "$repo/.git/config")" = "$config_before" ] || e2e_fail ".git/config changed"
e2e_send C-q
e2e_wait_exit >/dev/null

# No git on PATH: the goal still finishes, unchanged repository.
e2e_tmux kill-session -t "$E2E_TARGET"
head_before="$(git -C "$repo" rev-parse HEAD)"
mkdir "$E2E_TMP/no-git"
E2E_ENV="$E2E_ENV PATH=$E2E_TMP/no-git"
e2e_start_zemble --no-index
e2e_resize 120 80
e2e_wait_for "Logged in as commit@example.com"
goal_start "add ok.txt again #full-auto #no-test #commit"
e2e_wait_for "Task completed! Zem on!"
e2e_assert_has "Git executable missing or not in PATH; unable to commit."
e2e_assert_lacks "Failed to complete goal."
[ "$(git -C "$repo" rev-parse HEAD)" = "$head_before" ] || e2e_fail "a commit was made without git"
e2e_send C-q
e2e_wait_exit >/dev/null
echo "ok"
