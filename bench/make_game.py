#!/usr/bin/env python3
"""Writes a game folder for the benchmarks: COUNT files whose sizes lie between MIN and
MAX bytes, spread over folders of 1,000 files each. Small sizes are more common than
large ones, as in a game: 20,000 files of 1 to 64 KiB come to about 200 MiB.
  make_game.py FOLDER COUNT MIN MAX [random|compressible]
random (the default): every file is random bytes, which no compressor shrinks.
compressible: a game's mix, the same for the same arguments. Of every four files, two are
text (scripts, levels, settings: lines of made-up words and numbers), one is a table of
records (meshes, animation: little-endian numbers that change a little from one record to
the next), and one is random bytes (textures and sounds, compressed already). Compressed
a chunk at a time at zstd's level 19, the text comes to about 40 % and the records to
about 50 %."""
import os
import random
import struct
import sys

folder, count, low, high = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
mode = sys.argv[5] if len(sys.argv) > 5 else "random"
if mode not in ("random", "compressible"):
    sys.exit(__doc__)
rng = random.Random(count * 7919 + high)


def words(seed):
    """A vocabulary of made-up words and the cumulative weights that make a few of them
    common and most rare, as in any language."""
    r = random.Random(seed)
    letters = "etaoinshrdlucmfwypvbgkqjxz_"
    vocabulary = ["".join(r.choices(letters[:20], k=r.randint(2, 10))) for _ in range(3000)]
    total, cumulative = 0.0, []
    for rank in range(len(vocabulary)):
        total += 1.0 / (rank + 1)
        cumulative.append(total)
    return vocabulary, cumulative


VOCABULARY, WEIGHTS = words(count)
FORMATS = ["{} = {}\n", "{} {} {}\n", "  {}({}, {});\n", "{}: {}\n"]


def text(r, size):
    out, n = [], 0
    while n < size:
        picked = r.choices(VOCABULARY, cum_weights=WEIGHTS, k=64)
        lines = []
        for i in range(0, 64, 4):
            line = FORMATS[r.randrange(len(FORMATS))].format(picked[i], picked[i + 1], r.randint(0, 9999))
            lines.append(line if r.random() < 0.7 else picked[i + 2] + " " + picked[i + 3] + " " + line)
        block = "".join(lines).encode()
        out.append(block)
        n += len(block)
    return b"".join(out)[:size]


def records(r, size):
    """Records of three floats and two shorts, each a small step from the one before."""
    out, n = [], 0
    x = y = z = 0.0
    a = b = 0
    record = struct.Struct("<fffHH")
    while n < size:
        block = bytearray()
        for _ in range(256):
            x += r.uniform(-0.01, 0.01)
            y += r.uniform(-0.01, 0.01)
            z += r.uniform(-0.01, 0.01)
            a = (a + r.randint(0, 3)) & 0xFFFF
            b = r.randint(0, 15)
            block += record.pack(round(x, 3), round(y, 3), round(z, 3), a, b)
        out.append(bytes(block))
        n += len(block)
    return b"".join(out)[:size]


for i in range(count):
    sub = os.path.join(folder, "pack%03d" % (i // 1000))
    os.makedirs(sub, exist_ok=True)
    size = int(low * (high / low) ** (rng.random() ** 1.75)) if low > 0 else rng.randint(low, high)
    if mode == "random":
        name, data = "asset%06d.bin" % i, os.urandom(size)
    elif i % 2 == 0:
        name, data = "script%06d.txt" % i, text(rng, size)
    elif i % 4 == 1:
        name, data = "mesh%06d.bin" % i, records(rng, size)
    else:
        name, data = "asset%06d.bin" % i, rng.randbytes(size)
    with open(os.path.join(sub, name), "wb") as f:
        f.write(data)
