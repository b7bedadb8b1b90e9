#!/usr/bin/env bash
# Runs zemble in the current directory (extra arguments go to zemble), building it first when
# something changed: quiet when nothing needs building, else one progress line with the full log in
# the build folder.
#
# Unless ZEMBLE_CLOUD_URL points elsewhere, zemble talks to the local cloud stand-in that serves the
# data folder ZEMBLE_STANDIN_DATA_DIR (default ~/.zemble/standin): a stand-in already running for
# that folder is reused, else one is started and keeps running after zemble ends. The folder keeps
# its accounts and sign-ins, so a sign-in lasts across runs of both programs.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZEMBLE_BUILD_DIR:-$repo/build}"

# Passes the build's output to the log and shows one line on stderr as soon as the build does any
# work (nothing when all is up to date: ninja's glob check and "no work to do" do not count).
announce_work() {
  local line announced=""
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [ -n "$announced" ] && continue
    case "$line" in
      "" | *"Re-checking globbed directories"* | "ninja: no work to do"*) ;;
      *)
        echo "Building zemble (a first build takes several minutes; full log: $log)" >&2
        announced=1
        ;;
    esac
  done
}

mkdir -p "$build"
log="$build/zemble-build.log"
: >"$log"
if ! "$repo/scripts/setup.sh" "$build" zemble zemble-standin 2>&1 | announce_work; then
  tail -n 20 "$log" >&2
  echo "zemble: the build failed; the full log is $log" >&2
  exit 1
fi

if [ -z "${ZEMBLE_CLOUD_URL:-}" ]; then
  data="${ZEMBLE_STANDIN_DATA_DIR:-$HOME/.zemble/standin}"
  mkdir -p "$data"
  chmod 700 "$data"
  data="$(cd "$data" && pwd -P)"
  portfile="$data/port"
  # The address of the stand-in serving this data folder, when one answers.
  standin_url() {
    local port url
    port="$(cat "$portfile" 2>/dev/null)" || return 1
    url="http://127.0.0.1:$port"
    [ "$(curl -fsS --max-time 2 "$url/standin/data-dir" 2>/dev/null)" = "$data" ] || return 1
    echo "$url"
  }
  # A stand-in that started before its program was built anew is replaced, so the new code serves.
  if url="$(standin_url)" && [ "$build/zemble-standin" -nt "$portfile" ]; then
    old="$(cat "$data/lock")"
    kill "$old" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$old" 2>/dev/null || break; sleep 0.05; done
    url=""
  fi
  if [ -z "$url" ]; then
    setsid "$build/zemble-standin" --port 0 --port-file "$portfile" --data-dir "$data" \
      </dev/null >>"$data/standin.log" 2>&1 &
    # Also finds a stand-in that another run started at the same moment (this one then stops).
    for _ in $(seq 200); do url="$(standin_url)" && break; sleep 0.05; done
    [ -n "$url" ] || { echo "zemble: the local cloud stand-in did not start; see $data/standin.log" >&2; exit 1; }
  fi
  export ZEMBLE_CLOUD_URL="$url"
  # Cloud function payloads are sealed to the stand-in's own key.
  ZEMBLE_SEALED_BOX_PUBLIC_KEY="$(curl -fsS "$ZEMBLE_CLOUD_URL/standin/public-key")"
  export ZEMBLE_SEALED_BOX_PUBLIC_KEY
fi
exec "$build/zemble" "$@"
