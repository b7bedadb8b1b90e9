#!/usr/bin/env python3
"""Times Python's difflib on the texts of BM_LineChanges20k (same generator), for comparison."""
import difflib
import sys
import time


def make_texts():
    before, after = [], []
    for i in range(20000):
        if i % 10 == 0:
            line = "}"
        elif i % 10 == 5:
            line = ""
        else:
            line = "    value_%d = compute(%d);" % (i % 1500, i)
        before.append(line)
        if i % 211 == 0:
            continue
        if i % 97 == 0:
            line = "    changed(%d);" % i
        after.append(line)
        if i % 331 == 0:
            after.append("    inserted(%d);" % i)
    return "\n".join(before) + "\n", "\n".join(after) + "\n"


def count(a, b):
    a, b = a.splitlines(), b.splitlines()
    blocks = difflib.SequenceMatcher(None, a, b).get_matching_blocks()
    return len(a) + len(b) - 2 * sum(bl.size for bl in blocks)


before, after = make_texts()
runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
best = None
for _ in range(runs):
    start = time.perf_counter()
    n = count(before, after)
    elapsed = time.perf_counter() - start
    best = elapsed if best is None else min(best, elapsed)
print("changed_lines=%d best_of_%d=%.1f ms" % (n, runs, best * 1000))
