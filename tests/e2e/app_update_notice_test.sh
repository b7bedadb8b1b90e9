#!/usr/bin/env bash
# The update check: a newer release on the package index prints one yellow notice; without an
# installer that manages zemble it ends with "Please upgrade.".
source "$(dirname "$0")/lib.sh"

e2e_start_standin --latest-version 99.0.0
e2e_start_zemble

e2e_wait_for "A new version of Zemble is available: 99.0.0. Please upgrade."
[ "$(e2e_count_rows 'A new version of Zemble is available')" = 1 ] || e2e_fail "the notice is not shown once"
echo "ok"
