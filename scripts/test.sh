#!/usr/bin/env bash
# Builds everything and runs the whole test suite (unit, integration and end-to-end), then builds
# again with AddressSanitizer and UndefinedBehaviorSanitizer and runs the unit and integration tests
# there (ZEMBLE_SKIP_SANITIZE=1 skips that second pass). Extra arguments go to ctest.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEMBLE_BUILD_DIR:-$repo/build}"
# Warnings are errors here: the tree builds clean.
ZEMBLE_CMAKE_ARGS="-DZEMBLE_WERROR=ON ${ZEMBLE_CMAKE_ARGS:-}" "$repo/scripts/setup.sh" "$build"
(cd "$build" && ctest --output-on-failure -j "$(nproc)" "$@")

if [ "${ZEMBLE_SKIP_SANITIZE:-0}" != 1 ]; then
  asan="${build}-sanitize"
  ZEMBLE_BUILD_TYPE=Debug ZEMBLE_CMAKE_ARGS="-DZEMBLE_SANITIZE=ON -DZEMBLE_WERROR=ON" "$repo/scripts/setup.sh" "$asan"
  # Asio's recycling allocator hands frames between allocation functions the checker pairs strictly;
  # the leak checker can deadlock at exit against server threads still shutting down.
  export ASAN_OPTIONS="alloc_dealloc_mismatch=0:detect_leaks=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  (cd "$asan" && ctest --output-on-failure -j "$(nproc)" -E '^e2e_' "$@")
fi
