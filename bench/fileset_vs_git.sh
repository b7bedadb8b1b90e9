#!/bin/bash
# The project file set against `git ls-files --cached --others --exclude-standard`, both as whole
# processes printing their lists, on one committed 100,000-file repository (bench/fileset_tree.py)
# with its .gitignore and the default .zembleignore in place. Runs alternate, one of each in turn;
# the ratio is taken pair by pair and the median quoted.
# Usage: bench/fileset_vs_git.sh [build-dir] [runs]
#   build-dir: an optimised build (default: build), where the fileset_walk target is built.
set -euo pipefail
BUILD=${1:-build}
RUNS=${2:-11}
SRC=$(cd "$(dirname "$0")/.." && pwd)
[[ "$BUILD" = /* ]] || BUILD="$SRC/$BUILD"
TREE=$(mktemp -d /tmp/zemble_fileset_XXXXXX)
trap 'rm -rf "$TREE"' EXIT

cmake --build "$BUILD" --target fileset_walk > /dev/null
python3 "$SRC/bench/fileset_tree.py" "$TREE"
cd "$TREE"
"$BUILD/fileset_walk" --seed
echo "zemble file set: $("$BUILD/fileset_walk" | wc -l) files; git ls-files: $(git ls-files --cached --others --exclude-standard | wc -l) files"

python3 - "$BUILD/fileset_walk" "$RUNS" <<'PY'
import statistics, subprocess, sys, time
ours = [sys.argv[1]]
git = ["git", "ls-files", "--cached", "--others", "--exclude-standard"]
runs = int(sys.argv[2])
def timed(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start
timed(ours); timed(git)  # warm the page cache
a, b = [], []
for _ in range(runs):
    a.append(timed(ours))
    b.append(timed(git))
ratios = [x / y for x, y in zip(a, b)]
print(f"zemble file set  median {statistics.median(a) * 1000:.1f} ms (min {min(a) * 1000:.1f})")
print(f"git ls-files     median {statistics.median(b) * 1000:.1f} ms (min {min(b) * 1000:.1f})")
print(f"ratio zemble/git median {statistics.median(ratios):.2f} (min {min(ratios):.2f}, max {max(ratios):.2f})")
PY
