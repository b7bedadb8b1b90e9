#!/usr/bin/env bash
# Installs the missing Debian packages (quietly, only when something is missing), then configures and
# builds. Usage: scripts/setup.sh [build-dir [target...]]   (default: build/ in the repository, all)
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$repo/build}"
targets=("${@:2}")

mapfile -t wanted < <(grep -v -e '^#' -e '^$' "$repo/scripts/packages.txt")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}" >&2
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${ZEMBLE_BUILD_TYPE:-RelWithDebInfo}" \
    ${ZEMBLE_CMAKE_ARGS:-} >/dev/null
fi
cmake --build "$build" ${targets[@]:+--target "${targets[@]}"} -- -k 0 >&2
