#!/usr/bin/env python3
"""The pack-like files of bench/patch.sh: assets of 4 KiB to 4 MiB back to back, mostly
incompressible, a table of their offsets at the end.
  make_pack.py old OUT SIZE SEED       writes a file of exactly SIZE bytes; prints its asset count
  make_pack.py new OLD OUT KIND SEED   writes OLD changed by KIND; prints the bytes that are
                                       new, a tab, and what changed
The same arguments give the same bytes."""
import bisect, hashlib, random, struct, subprocess, sys, zlib

HEADER = struct.Struct("<8sIIQQ")  # magic, format, asset count, table offset, table size
ENTRY = struct.Struct("<40sQQII")  # name, offset, size, CRC-32, flags (1: low-entropy data)
FOOTER = struct.Struct("<Q8s")     # table offset, end magic
BLOCK = 4 << 20
LOW = bytes(0x30 + (b & 15) for b in range(256))  # 4 bits a byte: compresses to about half


class Bytes:
    """Pseudo-random bytes from AES-128-CTR keyed by the seed: as fast as the disk, and
    the same on every run, which random.randbytes is too slow for at 4 GiB."""
    def __init__(self, seed):
        key = hashlib.sha256(seed.encode()).hexdigest()[:32]
        self.proc = subprocess.Popen(["openssl", "enc", "-aes-128-ctr", "-nosalt", "-K", key, "-iv", "0" * 32,
                                      "-in", "/dev/zero"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def take(self, n, low):
        data = self.proc.stdout.read(n)
        if len(data) != n:
            sys.exit("make_pack.py: openssl gave no more bytes")
        return data.translate(LOW) if low else data

    def close(self):
        self.proc.kill()
        self.proc.wait()


def read_table(path):
    with open(path, "rb") as f:
        magic, _, count, table, table_size = HEADER.unpack(f.read(HEADER.size))
        f.seek(table)
        raw = f.read(table_size)
    return [ENTRY.unpack_from(raw, i * ENTRY.size) for i in range(count)]


def write_pack(path, assets, old_path, fresh):
    """assets: (name, flags, pieces), a piece ("old", length, offset in old_path) or
    ("new", length, low-entropy)."""
    sizes = [sum(p[1] for p in pieces) for _, _, pieces in assets]
    table = HEADER.size + sum(sizes)
    old = open(old_path, "rb") if old_path else None
    entries = []
    with open(path, "wb") as out:
        out.write(HEADER.pack(b"CVPAK\0\0\0", 1, len(assets), table, len(assets) * ENTRY.size))
        at = HEADER.size
        for (name, flags, pieces), size in zip(assets, sizes):
            crc = 0
            for kind, length, arg in pieces:
                done = 0
                while done < length:
                    n = min(BLOCK, length - done)
                    if kind == "old":
                        old.seek(arg + done)
                        chunk = old.read(n)
                    else:
                        chunk = fresh.take(n, arg)
                    crc = zlib.crc32(chunk, crc)
                    out.write(chunk)
                    done += n
            entries.append(ENTRY.pack(name, at, size, crc, flags))
            at += size
        out.write(b"".join(entries))
        out.write(FOOTER.pack(table, b"CVPKEND\0"))


def make_old(path, size, seed):
    rng = random.Random(seed)
    sizes, used = [], HEADER.size + FOOTER.size
    while True:
        room = size - used - ENTRY.size  # for this asset, with its entry
        s = int(4096 * 1024 ** rng.random())  # 4 KiB to 4 MiB, as many of each decade
        if s >= room - 4096 - ENTRY.size:  # the last one takes the rest, at least 4 KiB
            sizes.append(room)
            break
        sizes.append(s)
        used += s + ENTRY.size
    kinds = [("textures", "dds"), ("meshes", "mesh"), ("sounds", "ogg"), ("animations", "anim")]
    assets = []
    for i, s in enumerate(sizes):
        folder, ext = kinds[rng.randrange(len(kinds))]
        low = rng.random() < 0.1
        assets.append((f"{folder}/{i:06d}.{ext}".encode(), int(low), [("new", s, low)]))
    fresh = Bytes(seed)
    write_pack(path, assets, None, fresh)
    fresh.close()
    print(len(assets))


def make_new(old_path, path, kind, seed):
    rng = random.Random(seed + kind)
    table = read_table(old_path)
    file_size = HEADER.size + sum(e[2] for e in table) + len(table) * ENTRY.size + FOOTER.size
    assets = [[e[0], e[4], [("old", e[2], e[1])]] for e in table]
    new = 0
    if kind == "resize":
        # One asset in each third of the file, so that later data shifts from early,
        # midway and late; two grow, one shrinks, by 1 to 32 KiB at a point inside.
        big = [i for i, e in enumerate(table) if e[2] >= 65536]
        picks = [rng.choice(big[k * len(big) // 3:(k + 1) * len(big) // 3]) for k in range(3)]
        changes = []
        for n, i in enumerate(picks):
            _, offset, size, _, flags = table[i]
            at = rng.randrange(4096, size - 4096)
            d = rng.randint(1024, 32768)
            if n != 1:
                assets[i][2] = [("old", at, offset), ("new", d, bool(flags)), ("old", size - at, offset + at)]
                new += d
                changes.append(f"+{d}")
            else:
                d = min(d, size - at - 1)
                assets[i][2] = [("old", at, offset), ("old", size - at - d, offset + at + d)]
                changes.append(f"-{d}")
        what = f"3 assets resized ({', '.join(changes)} bytes)"
    elif kind == "insert":
        _, offset, size, _, flags = table[0]
        at = min(1000, size // 2)
        assets[0][2] = [("old", at, offset), ("new", 100, False), ("old", size - at, offset + at)]
        new = 100
        what = f"100 bytes inserted at byte {offset + at}"
    elif kind == "edits":
        # 40 places over the assets' bytes, each overwritten with 1 to 64 new bytes,
        # never past its asset or into the next edit.
        starts = [e[1] for e in table]
        first, last = table[0][1], table[-1][1] + table[-1][2]
        points = sorted(rng.sample(range(first, last), 40))
        edits = {}
        for k, p in enumerate(points):
            i = bisect.bisect_right(starts, p) - 1
            _, offset, size, _, _ = table[i]
            limit = min(offset + size, points[k + 1] if k + 1 < len(points) else last)
            edits.setdefault(i, []).append((p - offset, min(rng.randint(1, 64), limit - p)))
        for i, cuts in edits.items():
            _, offset, size, _, flags = table[i]
            pieces, cursor = [], 0
            for inner, length in cuts:
                if inner > cursor:
                    pieces.append(("old", inner - cursor, offset + cursor))
                pieces.append(("new", length, bool(flags)))
                new += length
                cursor = inner + length
            if cursor < size:
                pieces.append(("old", size - cursor, offset + cursor))
            assets[i][2] = pieces
        what = f"40 small edits in {len(edits)} assets"
    elif kind == "replace":
        # A handful of assets, in random order, that together make 0.5 % to 0.95 % of the file.
        budget, enough = int(file_size * 0.0095), int(file_size * 0.005)
        order = list(range(len(table)))
        rng.shuffle(order)
        picked = []
        for i in order:
            if new + table[i][2] <= budget:
                picked.append(i)
                new += table[i][2]
                if new >= enough or len(picked) == 12:
                    break
        for i in picked:
            assets[i][2] = [("new", table[i][2], bool(table[i][4]))]
        what = f"{len(picked)} assets replaced, same sizes"
    elif kind == "reencode":
        # PATCHES.md's "3 assets resized" in proportion to its 544 MB pack: one asset in
        # each third re-encoded to another size, about 150 KB of new bytes each per 544 MB
        # of file, so that later data shifts and xdelta3's patch is near its 0.4-0.5 MB.
        # Two grow by new bytes put in at a point; one shrinks, a region rewritten with
        # half as many new bytes.
        base = 150000 * file_size / 544e6
        big = [i for i, e in enumerate(table) if e[2] >= 2 * int(base * 1.2) + 8192]
        picks = [rng.choice(big[k * len(big) // 3:(k + 1) * len(big) // 3]) for k in range(3)]
        changes = []
        for n, i in enumerate(picks):
            _, offset, size, _, flags = table[i]
            d = int(base * rng.uniform(0.8, 1.2))
            if n != 1:
                at = rng.randrange(4096, size - 4096)
                assets[i][2] = [("old", at, offset), ("new", d, bool(flags)), ("old", size - at, offset + at)]
                changes.append(f"+{d}")
            else:
                at = rng.randrange(4096, size - 4096 - 2 * d)
                assets[i][2] = [("old", at, offset), ("new", d, bool(flags)),
                                ("old", size - at - 2 * d, offset + at + 2 * d)]
                changes.append(f"-{d}")
            new += d
        what = f"3 assets re-encoded ({', '.join(changes)} bytes)"
    elif kind == "rewrite":
        # PATCHES.md's "40 small edits scattered" in proportion to its 544 MB pack: in 40
        # assets picked over the file, a region of about 60 KB per 544 MB of file rewritten
        # in place with new bytes, so that xdelta3's patch is near its 2.4 MB.
        base = 60000 * file_size / 544e6
        fit = [i for i, e in enumerate(table) if e[2] >= int(base * 1.25) + 8192]
        for i in rng.sample(fit, 40):
            _, offset, size, _, flags = table[i]
            length = int(base * rng.uniform(0.75, 1.25))
            at = rng.randrange(0, size - length + 1)
            assets[i][2] = [("old", at, offset), ("new", length, bool(flags)),
                            ("old", size - at - length, offset + at + length)]
            new += length
        what = "40 assets with a region rewritten, same sizes"
    else:
        sys.exit(f"make_pack.py: no change kind {kind}")
    fresh = Bytes(seed + kind)
    write_pack(path, [tuple(a) for a in assets], old_path, fresh)
    fresh.close()
    print(f"{new}\t{what}")


if sys.argv[1] == "old":
    make_old(sys.argv[2], int(sys.argv[3]), sys.argv[4])
else:
    make_new(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
