#!/usr/bin/env bash
# /goal from the prompt to a commit, against the stand-in's scripted model on a git project with a
# real test script: two clarification rounds (one blank answer), a changed and then an unchanged
# restatement, P then G then Y at the proposal, two subtasks, tests that fail and are repaired,
# lint, build and #commit. Then a #full-auto goal runs with no menu, ctrl+r while the model takes
# its time ends the goal and gives the prompt back, and a model that fails everywhere ends the goal
# with "Failed to complete goal.".
source "$(dirname "$0")/lib.sh"
command -v git >/dev/null || { echo "e2e: git is not installed (it is in scripts/packages.txt)" >&2; exit 1; }
source "$(dirname "$0")/goal_lib.sh"

e2e_make_home
goal_make_project '{"testing": {"enabled": true, "command": "sh test_hello.sh"},
 "linting": {"enabled": true, "check": "sh -n hello.sh"},
 "building": {"enabled": true, "command": "sh hello.sh"}}'
E2E_TIMEOUT=20

scenario="$E2E_TMP/scenario.json"
cat >"$scenario" <<'JSON'
{"rules": [
  {"name": "files", "contains": "==ZEM==PICK_FILE_INSTRUCTIONS==BLE==", "reply": {"final_answer": {"files": ["README.md"]}}},
  {"name": "round 1", "contains": "==ZEM==QUESTION_GOAL_INSTRUCTIONS==BLE==", "times": 1,
   "reply": {"final_answer": {"questions": ["Which shell?", "Any output besides hello?"]}}},
  {"name": "round 2", "contains": ["==ZEM==QUESTION_GOAL_INSTRUCTIONS==BLE==", "A1: sh"], "times": 1,
   "reply": {"final_answer": {"questions": ["File name?"]}}},
  {"name": "no more questions", "contains": "==ZEM==QUESTION_GOAL_INSTRUCTIONS==BLE==", "reply": {"final_answer": {"questions": []}}},
  {"name": "restated", "contains": "==ZEM==RESTATE_GOAL==BLE==", "reply": {"final_answer": {"clarified_goal": "Add hello.sh that prints hello"}}},
  {"name": "proposal", "contains": "==ZEM==SUGGEST_SOLUTION_INSTRUCTIONS==BLE==",
   "reply": {"final_answer": {"text": "Write hello.sh and document it.", "dev_time": 10, "modify_files": ["hello.sh", "HELLO.md"], "context_files": [], "remove_files": []}}},
  {"name": "subtasks", "contains": "==ZEM==PLAN_SUBTASKS==BLE==",
   "reply": {"final_answer": {"tasks": [
     {"task_id": "ST-1", "short_desc": "Write hello.sh", "instructions": "SUBTASK-ONE write the script", "dev_time": 1, "modify_files": ["hello.sh"], "context_files": [], "remove_files": []},
     {"task_id": "ST-2", "short_desc": "Document hello.sh", "instructions": "SUBTASK-TWO document it", "dev_time": 1, "modify_files": ["HELLO.md"], "context_files": [], "remove_files": []}]}}},
  {"name": "code 1: a script with a typo", "contains": ["==ZEM==GENERATE_CODE_INSTRUCTIONS==BLE==", "SUBTASK-ONE"], "turn": 0,
   "reply": {"tool_calls": [{"name": "save_file", "args": {"filepath": "hello.sh", "contents": "echo hallo\n"}}]}},
  {"name": "code 1 notes", "contains": ["==ZEM==GENERATE_CODE_INSTRUCTIONS==BLE==", "SUBTASK-ONE"],
   "reply": {"final_answer": {"deltas": [{"filepath": "hello.sh", "deleted": false, "explanation": "Prints hello."}]}}},
  {"name": "code 2", "contains": ["==ZEM==GENERATE_CODE_INSTRUCTIONS==BLE==", "SUBTASK-TWO"], "turn": 0,
   "reply": {"tool_calls": [{"name": "save_file", "args": {"filepath": "HELLO.md", "contents": "Run sh hello.sh\n"}}]}},
  {"name": "code 2 notes", "contains": ["==ZEM==GENERATE_CODE_INSTRUCTIONS==BLE==", "SUBTASK-TWO"],
   "reply": {"final_answer": {"deltas": [{"filepath": "HELLO.md", "deleted": false, "explanation": "How to run it."}]}}},
  {"name": "failing tests", "contains": "Executed Test Command: `sh test_hello.sh`",
   "reply": {"final_answer": {"test_files": [{"filepath": "test_hello.sh", "why_failed": "- hello.sh prints hallo"}]}}},
  {"name": "repair: fix the typo", "contains": "==ZEM==REPAIR_TESTS_INSTRUCTIONS==BLE==", "turn": 0,
   "reply": {"tool_calls": [{"name": "patch_file", "args": {"filepath": "hello.sh", "old_string": "hallo", "new_string": "hello"}}]}},
  {"name": "repair: the test command", "contains": "==ZEM==REPAIR_TESTS_INSTRUCTIONS==BLE==", "reply": {"text": "sh test_hello.sh"}},
  {"name": "headline", "contains": "single-line summaries", "reply": {"text": "Add a hello script"}},
  {"name": "any reply format", "reply_format": true, "reply": {"final_answer": "auto"}},
  {"name": "anything else", "reply": {"text": "Stand-in model answer."}}
]}
JSON
e2e_start_standin --scenario "$scenario"
e2e_sign_in goal@example.com
e2e_start_zemble --no-index
# Tall enough that the whole walk-through stays on the screen.
e2e_resize 120 150
e2e_wait_for "Logged in as goal@example.com"

goal_start "add a hello script #commit"
e2e_wait_for "Please provide answers to the following questions."
e2e_wait_for "Q1: Which shell?"
goal_submit "sh"
e2e_wait_for "Q2: Any output besides hello?"
goal_submit ""
e2e_wait_for "A2: No preference; use your best judgement and state the choice you make."
e2e_wait_for "Q3: Is there anything else about the goal that you would like to add or clarify?"
goal_submit "Keep it POSIX."
e2e_wait_for "The goal has been updated based on your clarifications"
e2e_assert_has "#commit"
e2e_wait_for "Q1: File name?"
goal_submit "hello.sh"
e2e_wait_for "A1: hello.sh"
e2e_wait_for "Q2: Is there anything else"
goal_submit "No."
e2e_wait_for "The goal remains unchanged after clarification."
e2e_wait_for "No further clarification needed."
e2e_wait_for "Here's the proposed implementation:"
e2e_wait_for "Do you accept the proposal?"
goal_choose p
e2e_wait_for "Please provide feedback on the proposed implementation plan."
goal_submit "keep it short"
e2e_wait_for "Here's a revised proposal:"
goal_choose g
e2e_wait_for "Please edit the goal"
# The box holds the restated goal; submitted as it is (the context file below shows it arrived).
goal_submit ""
e2e_wait_for "Updated goal:"
e2e_wait_for "Here's the revised proposal:"
goal_choose y
e2e_wait_for "Task completed! Zem on!" 40

for line in "Zemble will now work through the following subtasks:" "Write hello.sh: COMPLETED" \
  "Document hello.sh: COMPLETED" "Saved goal context to .zemble/last_goal_context.md" \
  "The following files have failing tests:" "test_hello.sh: PASSED" "Linting checks have passed!" \
  "Project build succeeded!" "Changes committed to branch"; do
  e2e_assert_has "$line"
done
e2e_assert_lacks "Failed to complete goal."

[ "$(cat "$E2E_PROJECT/hello.sh")" = "echo hello" ] || e2e_fail "hello.sh was not repaired: $(cat "$E2E_PROJECT/hello.sh")"
message="$(git -C "$E2E_PROJECT" log -1 --format=%B)"
expected="$(printf 'Add a hello script\n\nModified files:\n  - hello.sh\n    Prints hello.\n  - HELLO.md\n    How to run it.')"
[ "$message" = "$expected" ] || e2e_fail "commit message: $message"
[ "$(git -C "$E2E_PROJECT" show --name-only --format= HEAD | sort | tr '\n' ' ')" = "HELLO.md hello.sh " ] ||
  e2e_fail "the commit holds: $(git -C "$E2E_PROJECT" show --name-only --format= HEAD)"
[ "$(git -C "$E2E_PROJECT" show HEAD:hello.sh)" = "echo hello" ] || e2e_fail "the commit holds the unrepaired script"
expected="$(printf '## Goal\n\nAdd hello.sh that prints hello\n\n## Implementation Plan\n\nWrite hello.sh and document it.\n\n## Code changes\n\n- hello.sh\nPrints hello.\n\n- HELLO.md\nHow to run it.\n\n## Previous Goal Context\n\n(Not provided)')"
[ "$(cat "$E2E_PROJECT/.zemble/last_goal_context.md")" = "$expected" ] ||
  e2e_fail "goal context file: $(cat "$E2E_PROJECT/.zemble/last_goal_context.md")"
[ "$(tail -c 1 "$E2E_PROJECT/.zemble/last_goal_context.md")" = ")" ] || e2e_fail "the goal context file ends in a line end"

# #full-auto: no questions and no menu.
goal_start "add a hello script #full-auto #no-test"
e2e_wait_for "Task completed! Zem on!" 40
e2e_assert_has "#full-auto directive detected. Skipping clarification step."
e2e_assert_has "Proposal auto-accepted in #full-auto mode."
e2e_assert_lacks "Do you accept the proposal?"
e2e_assert_lacks "Q1:"

# Ctrl+R while the model takes its time: the goal ends and the prompt comes back. (The delay is
# short because the stand-in finishes its pending answers before it stops.)
goal_scenario '{"rules": [{"reply": {"delay_ms": 8000, "text": "late"}}]}'
goal_start "add a slow script #full-auto"
e2e_wait_for "Identifying relevant files"
e2e_send C-r
e2e_wait_for "Zemble has been reset, enter a command to continue."
e2e_wait_gone "Identifying relevant files"
e2e_assert_lacks "Failed to complete goal."
e2e_assert_lacks "Task completed! Zem on!"

# A model that fails everywhere: the goal fails and says so.
goal_scenario '{"rules": [{"reply": {"status": 500}}]}'
goal_start "add a failing script #full-auto"
e2e_wait_for "Failed to complete goal."
e2e_assert_lacks "Task completed! Zem on!"
# The prompt is back.
e2e_send -l "/goal"
e2e_send Enter
e2e_wait_for "Please enter your goal."

e2e_send C-q
e2e_wait_exit >/dev/null
echo "ok"
