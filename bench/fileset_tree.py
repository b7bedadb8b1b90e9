#!/usr/bin/env python3
"""Writes a realistic 100,000-file project for the file-set benchmark and commits it.

Usage: fileset_tree.py ROOT

Nested application sources, tests, assets and docs; node_modules with 20,000 files in nested
packages; build output, caches and logs that the .gitignore (20 patterns) keeps out of git; a
few untracked files. Everything git does not ignore is committed and packed, as in a clone.
The default .zembleignore is written by the benchmark program itself (fileset_walk --seed).
"""
import os
import random
import subprocess
import sys

root = sys.argv[1]
rng = random.Random(20261213)
made = 0
TOTAL = 100_000


def touch(rel, lines=3):
    global made
    p = os.path.join(root, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "w") as f:
        f.write("".join(f"// {rel} line {k} {rng.random()}\n" for k in range(lines)))
    made += 1


# node_modules: 20,000 files in 400 packages, some with nested node_modules of their own.
pkg = 0
while made < 20_000:
    name = f"node_modules/{'@scope' + str(pkg % 7) + '/' if pkg % 5 == 0 else ''}pkg{pkg}"
    for k in range(30):
        sub = ["lib", "dist", "src", "lib/util", "types"][k % 5]
        ext = [".js", ".d.ts", ".js.map", ".json", ".md", ".cjs"][k % 6]
        touch(f"{name}/{sub}/f{k}{ext}", 1)
    if pkg % 3 == 0:
        for k in range(20):
            touch(f"{name}/node_modules/dep{k % 4}/index{k}.js", 1)
    pkg += 1

# Application code: ~80,000 files across nested folders; some of them ignored by .gitignore.
src_exts = [".ts", ".tsx", ".js", ".py", ".go", ".c", ".h", ".cpp", ".rs", ".java", ".css", ".html",
            ".md", ".json", ".yml", ".txt", ".svg", ".png", ".sql", ".sh"]
i = 0
while made < TOTAL - 50:
    area = ["services", "packages", "apps", "libs", "tools"][i % 5]
    d = f"{area}/m{i % 23}/{['core', 'api', 'ui', 'data', 'cli', 'util'][i % 6]}/s{i % 11}"
    if i % 3 == 0:
        d += f"/deep{i % 4}"
    touch(f"{d}/file{i}{src_exts[i % len(src_exts)]}")
    if i % 9 == 0:
        touch(f"{d}/test_file{i}.py")
    if i % 40 == 0:
        touch(f"{d}/__pycache__/file{i}.cpython-311.pyc", 1)
    if i % 60 == 0:
        touch(f"{area}/m{i % 23}/build/obj/file{i}.o", 1)
    if i % 80 == 0:
        touch(f"{area}/m{i % 23}/dist/bundle{i}.js", 1)
    if i % 150 == 0:
        touch(f"logs/run{i}.log", 1)
    if i % 200 == 0:
        touch(f"coverage/lcov-report/{d}/r{i}.html", 1)
    if i % 500 == 0:
        touch(f"docs/{area}/page{i}.md")
    i += 1

with open(os.path.join(root, ".gitignore"), "w") as f:
    f.write("""# dependencies
node_modules/
.pnp
# build output
build/
dist/
out/
*.o
*.so
# caches and reports
__pycache__/
*.py[cod]
.pytest_cache/
coverage/
.cache/
# logs and local files
*.log
logs/
.env
.env.local
.DS_Store
*.swp
/tmp/
.idea/
""")

git = ["git", "-c", "gc.auto=0", "-c", "user.name=bench", "-c", "user.email=bench@localhost"]
subprocess.run(git + ["init", "-q", "."], cwd=root, check=True)
subprocess.run(git + ["add", "-A"], cwd=root, check=True)
subprocess.run(git + ["commit", "-q", "-m", "tree"], cwd=root, check=True)
subprocess.run(git + ["gc", "-q"], cwd=root, check=True)
# A few files made after the commit: untracked, listed by both.
for k in range(50):
    touch(f"services/new/untracked{k}.ts")
print(f"{made} files written under {root}")
