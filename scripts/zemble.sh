#!/usr/bin/env bash
# Builds zemble, starts the local cloud stand-in (unless ZEMBLE_CLOUD_URL points elsewhere) and runs
# zemble in the current directory. Extra arguments go to zemble.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEMBLE_BUILD_DIR:-$repo/build}"
"$repo/scripts/setup.sh" "$build" >/dev/null
if [ -z "${ZEMBLE_CLOUD_URL:-}" ]; then
  portfile="$(mktemp)"
  "$build/zemble-standin" --port 0 --port-file "$portfile" >/dev/null 2>&1 &
  standin=$!
  trap 'kill "$standin" 2>/dev/null; rm -f "$portfile"' EXIT
  for _ in $(seq 100); do [ -s "$portfile" ] && break; sleep 0.05; done
  export ZEMBLE_CLOUD_URL="http://127.0.0.1:$(cat "$portfile")"
  # Cloud function payloads are sealed to the stand-in's own key.
  ZEMBLE_SEALED_BOX_PUBLIC_KEY="$(curl -fsS "$ZEMBLE_CLOUD_URL/standin/public-key")"
  export ZEMBLE_SEALED_BOX_PUBLIC_KEY
fi
"$build/zemble" "$@"
