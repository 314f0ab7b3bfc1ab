#!/usr/bin/env python3
"""Writes a game folder for the benchmarks: COUNT files of random content whose sizes
lie between MIN and MAX bytes, spread over folders of 1,000 files each."""
import os
import random
import sys

folder, count, low, high = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(count * 7919 + high)
for i in range(count):
    sub = os.path.join(folder, "pack%03d" % (i // 1000))
    os.makedirs(sub, exist_ok=True)
    size = rng.randint(low, high)
    with open(os.path.join(sub, "asset%06d.bin" % i), "wb") as f:
        f.write(os.urandom(size))
