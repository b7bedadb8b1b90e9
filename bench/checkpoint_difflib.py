#!/usr/bin/env python3
"""Times Python's difflib on the texts of BM_LineChanges20k, in-process, for comparison.

Usage: checkpoint_difflib.py PATH_TO_checkpoint_bench [RUNS]
The texts come from `checkpoint_bench --dump-texts`, so both sides count the very same input.
Prints the changed-line count and the median time, like the C++ side's median aggregate.
"""
import difflib
import statistics
import subprocess
import sys
import time


def count(a, b):
    a, b = a.splitlines(), b.splitlines()
    blocks = difflib.SequenceMatcher(None, a, b).get_matching_blocks()
    return len(a) + len(b) - 2 * sum(bl.size for bl in blocks)


dump = subprocess.run([sys.argv[1], "--dump-texts"], check=True, capture_output=True).stdout
before, after = (part.decode("utf-8") for part in dump.split(b"\f\f\f\n", 1))
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
times = []
for _ in range(runs):
    start = time.perf_counter()
    n = count(before, after)
    times.append(time.perf_counter() - start)
print("changed_lines=%d median_of_%d=%.2f ms" % (n, runs, statistics.median(times) * 1000))
