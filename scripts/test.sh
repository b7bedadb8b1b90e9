#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole test
# suite there: unit, integration and end-to-end. One build keeps the run inside a small machine's
# budget; the checkers catch what an optimised build would hide. ZEMBLE_SKIP_SANITIZE=1 runs the
# suite on a plain optimised build in build/ instead. Extra arguments go to ctest.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "${ZEMBLE_SKIP_SANITIZE:-0}" = 1 ]; then
  build="${ZEMBLE_BUILD_DIR:-$repo/build}"
  # Warnings are errors here: the tree builds clean.
  ZEMBLE_CMAKE_ARGS="-DZEMBLE_WERROR=ON ${ZEMBLE_CMAKE_ARGS:-}" "$repo/scripts/setup.sh" "$build"
else
  build="${ZEMBLE_BUILD_DIR:-$repo/build-sanitize}"
  ZEMBLE_BUILD_TYPE=Debug ZEMBLE_CMAKE_ARGS="-DZEMBLE_SANITIZE=ON -DZEMBLE_WERROR=ON ${ZEMBLE_CMAKE_ARGS:-}" \
    "$repo/scripts/setup.sh" "$build"
  # Asio's recycling allocator hands frames between allocation functions the checker pairs strictly;
  # the leak checker can deadlock at exit against server threads still shutting down.
  export ASAN_OPTIONS="alloc_dealloc_mismatch=0:detect_leaks=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi
(cd "$build" && ctest --output-on-failure -j "$(nproc)" "$@")
