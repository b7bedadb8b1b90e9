#!/usr/bin/env bash
# Builds everything and runs the whole test suite (unit, integration and end-to-end).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEMBLE_BUILD_DIR:-$repo/build}"
"$repo/scripts/setup.sh" "$build"
cd "$build"
ctest --output-on-failure -j "$(nproc)" "$@"
