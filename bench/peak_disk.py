#!/usr/bin/env python3
"""The largest size of ROOT's files (each inode once, as `du -sb` counts) every 10 ms until
OUT.stop exists, written into OUT; OUT.ready once it looks. One process that keeps looking,
where a process per sample, as du would be, misses the moment between the staged copy's
last byte and its rename.
  peak_disk.py ROOT OUT"""
import os
import sys
import time

root, out = sys.argv[1], sys.argv[2]
peak = 0
open(out + ".ready", "w").close()
while not os.path.exists(out + ".stop"):
    seen, total = set(), 0
    for folder, _, names in os.walk(root):
        for name in names:
            try:
                st = os.lstat(os.path.join(folder, name))
            except OSError:
                continue  # renamed or removed while we looked
            if (st.st_dev, st.st_ino) not in seen:
                seen.add((st.st_dev, st.st_ino))
                total += st.st_size
    peak = max(peak, total)
    time.sleep(0.01)
open(out, "w").write(f"{peak}\n")
