#!/usr/bin/env bash
# The update check does not follow a redirect of the package index (the target offers a newer
# release): it logs the HTTP status and shows nothing.
source "$(dirname "$0")/lib.sh"

e2e_start_standin --latest-version 99.0.0 --version-mode redirect
e2e_start_zemble

e2e_wait_for "Suggested workflows:"
e2e_poll "e2e_log | grep -qF 'HTTP error checking for updates: 302'" || e2e_fail "no HTTP error logged"
e2e_assert_lacks "A new version of Zemble is available"
echo "ok"
