#!/usr/bin/env python3
"""Writes a game folder for the benchmarks: COUNT files of random content whose sizes
lie between MIN and MAX bytes, spread over folders of 1,000 files each. Small sizes are
more common than large ones, as in a game: 20,000 files of 1 to 64 KiB come to about
200 MiB."""
import os
import random
import sys

folder, count, low, high = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(count * 7919 + high)
for i in range(count):
    sub = os.path.join(folder, "pack%03d" % (i // 1000))
    os.makedirs(sub, exist_ok=True)
    size = int(low * (high / low) ** (rng.random() ** 1.75)) if low > 0 else rng.randint(low, high)
    with open(os.path.join(sub, "asset%06d.bin" % i), "wb") as f:
        f.write(os.urandom(size))
