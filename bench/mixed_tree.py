#!/usr/bin/env python3
"""The benchmarks' mixed tree: many small files, some medium ones and a few large ones, with
real bytes, the same for the same size. A tree made whole before (TREE.complete beside it) is
kept; a partial one is made again. Usage: mixed_tree.py TREE GIGABYTES"""
import os
import random
import shutil
import sys

tree, gigabytes = sys.argv[1].rstrip("/"), float(sys.argv[2])
marker = tree + ".complete"
if os.path.exists(marker):
    sys.exit(0)
shutil.rmtree(tree, ignore_errors=True)
rng = random.Random(5)
block = rng.randbytes(1 << 20)


def make(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        while size > 0:
            f.write(block[:min(size, len(block))])
            size -= len(block)


total = int(gigabytes * (1 << 30))
small, medium = total // 8, total // 4
i = 0
while small > 0:
    size = rng.randrange(0, 64 << 10)
    make(f"{tree}/small/{i % 97:02d}/file {i:05d}.dat", size)
    small -= size
    i += 1
i = 0
while medium > 0:
    size = rng.randrange(1 << 20, 20 << 20)
    make(f"{tree}/medium/m{i:03d}.bin", size)
    medium -= size
    i += 1
rest = total - total // 8 - total // 4
for j in range(3):
    make(f"{tree}/large/l{j}.bin", rest // 3)
open(marker, "w").close()
