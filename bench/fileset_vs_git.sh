#!/bin/bash
# The project file set against `git ls-files --cached --others --exclude-standard` on one
# generated tree of 100,000 files with a realistic .gitignore, side by side.
# Usage: bench/fileset_vs_git.sh [build-dir]
#   build-dir: a Release build (cmake -DCMAKE_BUILD_TYPE=Release), where codebase_bench is built.
set -euo pipefail
BUILD=${1:-build-release}
SRC=$(cd "$(dirname "$0")/.." && pwd)
[[ "$BUILD" = /* ]] || BUILD="$SRC/$BUILD"
TREE=$(mktemp -d /tmp/zemble_fileset_XXXXXX)
trap 'rm -rf "$TREE"' EXIT

python3 - "$TREE" <<'PY'
import os, sys
root = sys.argv[1]
exts = [".py", ".ts", ".js", ".c", ".h", ".md", ".json", ".txt"]
made = 0
def touch(rel):
    global made
    p = os.path.join(root, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "w") as f: f.write("x\n")
    made += 1
i = 0
while made < 80000:  # tracked-looking sources
    d = f"src/pkg{i % 10}/mod{i % 41}/sub{i % 7}"
    touch(f"{d}/file{i}{exts[i % len(exts)]}")
    if i % 50 == 0: touch(f"{d}/__pycache__/file{i}.cpython-311.pyc")
    if i % 97 == 0: touch(f"{d}/debug{i}.log")
    i += 1
j = 0
while made < 100000:  # ignored bulk: dependencies, build output, caches
    kind = j % 4
    if kind == 0: touch(f"node_modules/lib{j % 300}/dist/f{j}.js")
    elif kind == 1: touch(f"build/obj{j % 50}/f{j}.o")
    elif kind == 2: touch(f".venv/lib/site-packages/p{j % 200}/m{j}.py")
    else: touch(f"coverage/html/r{j % 20}/f{j}.html")
    j += 1
with open(os.path.join(root, ".gitignore"), "w") as f:
    f.write("""# dependencies
node_modules/
.venv/
# build output
build/
dist/
coverage/
*.o
*.log
!keep.log
__pycache__/
*.py[cod]
.DS_Store
.env
.zemble/
.git/
""")
PY

cd "$TREE"
git init -q .
git ls-files --cached --others --exclude-standard > /dev/null  # warm the page cache
RUNS=5
start=$(date +%s%N)
for _ in $(seq $RUNS); do git ls-files --cached --others --exclude-standard > /tmp/zemble_git_files.txt; done
end=$(date +%s%N)
GIT_MS=$(( (end - start) / RUNS / 1000000 ))
echo "git ls-files: $(wc -l < /tmp/zemble_git_files.txt) files, ${GIT_MS} ms per run"

ninja -C "$BUILD" codebase_bench > /dev/null
echo "zemble file set (in process; the same tree and .gitignore):"
ZEMBLE_BENCH_TREE="$TREE" "$BUILD/codebase_bench" --benchmark_filter=BM_FileSet --benchmark_repetitions=$RUNS \
  --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "BM_FileSet.*_(mean|median)"
