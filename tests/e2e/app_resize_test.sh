#!/usr/bin/env bash
# The input area grows with its text up to half the terminal's height (at least 12 rows, padding
# included) and follows resizes.
source "$(dirname "$0")/lib.sh"

e2e_start_standin
e2e_start_zemble
e2e_wait_for "Suggested workflows:"

keys=(L01)
for i in $(seq -w 2 30); do keys+=(Enter "L$i"); done
e2e_send "${keys[@]}"
e2e_wait_for "L30"

visible_lines() { e2e_screen | grep -cE '^ *L[0-9]{2} *$' || true; }

# 40 rows: the container may take 20 rows, the pane 18.
e2e_wait_value 18 visible_lines
e2e_resize 120 60
e2e_wait_value 28 visible_lines
e2e_resize 120 24
e2e_wait_value 10 visible_lines
e2e_resize 120 31
e2e_wait_value 13 visible_lines
echo "ok"
