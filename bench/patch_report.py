#!/usr/bin/env python3
"""The report of bench/patch.sh: its tables and goals from the figures the script gathered,
and the sizes its progress lines give.
  patch_report.py table FACTS   the report in Markdown; FACTS is the script's "NAME<tab>VALUE" file
  patch_report.py size BYTES    BYTES as a file size ("64 MiB", "1.0 GiB")
  patch_report.py bytes BYTES   BYTES as an amount fetched ("371.3 KB", "2.88 MB")"""
import json
import sys
from fractions import Fraction

import report_common
from report_common import dated_commit, exact, first_line, fixed, machine_line, nginx_version, read_facts, row, yes_no

LETTERS = {"resize": "(a)", "insert": "(b)", "edits": "(c)", "replace": "(d)", "reencode": "(e)", "rewrite": "(f)"}


def size_text(n):
    return report_common.size_text(n, 0)


def bytes_text(n):
    n = int(n)
    if n >= 1000000000:
        return f"{fixed(2, Fraction(n, 1000000000))} GB"
    if n >= 1000000:
        return f"{fixed(2, Fraction(n, 1000000))} MB"
    return f"{fixed(1, Fraction(n, 1000))} KB"


def percent(part, whole):
    return fixed(2, 100 * exact(part) / exact(whole))


def met_unless(missed):  # the letters of the kinds that missed the goal
    return f"no:{missed}" if missed else "yes"


def chunking_speed(facts, label):
    """Bytes a second, in GB, of reading, cutting and a SHA-256 per chunk: the file's size over
    the difference of the fastest CPU times of packing with and without chunk indexes; None
    when packing with them was not the slower. Also the two times."""
    with_chunks = min(exact(t) for t in facts[f"{label} speed chunks"].split())
    without = min(exact(t) for t in facts[f"{label} speed plain"].split())
    speed = None
    if with_chunks > without:
        speed = exact(facts[f"{label} size"]) / (with_chunks - without) / 1000000000
    return speed, f"pack CPU {fixed(2, with_chunks)} s with indexes, {fixed(2, without)} s without"


def chunker_bench_speed(path):
    """chunker_bench's bytes a second, in GB, as Python writes the float."""
    with open(path, encoding="utf-8") as f:
        return exact(str(json.load(f)["benchmarks"][0]["bytes_per_second"] / 1e9))


def table(facts):
    labels, kinds = facts["labels"].split(), facts["kinds"].split()
    chunker = chunker_bench_speed(facts["chunker json"]) if facts.get("chunker json") else None
    lines = ["# Patch benchmark", ""]
    say = lines.append
    if facts["quick"] == "1":
        say("**Quick mode: a 64 MiB pair. It checks the script; its figures say little about real pack files.**")
        say("")
    say(f"{dated_commit()}{facts['stale']}, one run of each.")
    for label in labels:
        lines += pack_section(facts, label, kinds, chunker)
    if len(labels) > 1:
        first, last = labels[0], labels[-1]
        grow = (int(facts[f"{last} replace patch rss"]) - int(facts[f"{first} replace patch rss"])) * 1024
        more = int(facts[f"{last} replace chunks"]) - int(facts[f"{first} replace chunks"])
        say("")
        sizes = f"{size_text(facts[f'{first} size'])} to {size_text(facts[f'{last} size'])}"
        say(f"- Peak RSS of the patch (d) from {sizes}: "
            f"{bytes_text(max(grow, 0))} more for {more} more chunks "
            f"({fixed(0, Fraction(grow, more)) if more else '—'} bytes a chunk).")
    say("")
    lines += notes(facts)
    return "\n".join(lines)


def pack_section(facts, label, kinds, chunker):
    """The tables of one pack file: each change, then the goals over all of them. CHUNKER is
    chunker_bench's speed, or None."""
    def fig(kind, field):
        return exact(facts[f"{label} {kind} {field}"])

    lines = []
    say = lines.append
    file_size = int(facts[f"{label} size"])
    say("")
    say(f"## {size_text(file_size)} pack file ({facts[f'{label} assets']} assets of 4 KiB to 4 MiB)")
    say("")
    say(row("change", "new bytes", "patch fetched (index included)", "xdelta3 patch",
            "zsync download (control file included)", "patch / xdelta3", "patch ≤ zsync",
            "wall time at 100 Mbit/s: whole → patch", "peak RSS whole / patch", "peak extra disk (patch)"))
    say("|---|---|---|---|---|---|---|---|---|---|")
    disk_worst = Fraction(0)
    mem_text = xd_text = zs_text = small_text = ""
    xd_missed = zs_missed = small_missed = disk_missed = mem_missed = ""
    for kind in kinds:
        letter = LETTERS[kind]
        file, patch, xd, zs = fig(kind, "file"), fig(kind, "patch bytes"), fig(kind, "xdelta"), fig(kind, "zsync")
        new, disk, chunks = fig(kind, "new"), fig(kind, "patch disk"), fig(kind, "chunks")
        rss_whole, rss_patch = fig(kind, "whole rss"), fig(kind, "patch rss")
        ranges = facts[f"{label} {kind} patch ranges"]
        ratio = patch / xd
        le_zsync = yes_no(patch <= zs)
        fetched = f"{bytes_text(patch)} ({percent(patch, file)} %), {ranges} ranges"
        if ranges == "0":
            fetched += ": **fetched whole**"
        for mode in ("whole", "patch"):
            if facts[f"{label} {kind} {mode} ok"] != "yes":
                fetched += f"; **{mode} update failed**"
        # One staged copy of the changed file, and 1 MiB for the state and the index.
        if disk > file + 1048576:
            disk_missed += f" {letter}"
        disk_worst = max(disk_worst, disk / file)
        # Beyond the whole file's run: the old and new chunk lists, the index and the plan,
        # at most 512 bytes a chunk of the new file, and 4 MiB of anything else.
        extra = (rss_patch - rss_whole) * 1024
        if extra > chunks * 512 + 4194304:
            mem_missed += f" {letter}"
        mem_text += f" {letter} {bytes_text(max(extra, 0))};"
        xd_text += f" {letter} {fixed(2, ratio)}x;"
        zs_text += f" {letter} {le_zsync};"
        if ratio > 3:
            xd_missed += f" {letter}"
        if le_zsync != "yes":
            zs_missed += f" {letter}"
        # Every kind whose new bytes are under 1 % of the file is held to 1.5 % fetched.
        if new < Fraction(1, 100) * file:
            small_text += f" {letter} {percent(new, file)} % new, {percent(patch, file)} % fetched;"
            if patch > Fraction(15, 1000) * file:
                small_missed += f" {letter}"
        say(row(f"{letter} {facts[f'{label} {kind} what']}", f"{bytes_text(new)} ({percent(new, file)} %)",
                fetched, bytes_text(xd), bytes_text(zs), f"{fixed(2, ratio)}x", le_zsync,
                f"{fixed(1, fig(kind, 'whole wall'))} s → {fixed(1, fig(kind, 'patch wall'))} s",
                f"{fixed(1, rss_whole / 1000)} / {fixed(1, rss_patch / 1000)} MB",
                f"{bytes_text(disk)} ({percent(disk, file)} % of the file)"))
    speed, speed_detail = chunking_speed(facts, label)
    through_pack = f"{fixed(2, speed)} GB/s" if speed is not None else "not measurable"
    if chunker is not None:
        speed_used = chunker
        speed_text = (f"{fixed(2, chunker)} GB/s (chunker_bench, 1 GiB in memory); "
                      f"through pack: {through_pack} ({speed_detail})")
    else:
        speed_used = speed
        speed_text = f"{through_pack} through pack, from the page cache ({speed_detail})"
    small_text = small_text.removeprefix(" ").removesuffix(";")
    say("")
    say("| goal | measured | met |")
    say("|---|---|---|")
    say(row("under 1 % new: fetch at most 1.5 % of the file, index included", small_text or "no kind",
            met_unless(small_missed) if small_text else "—"))
    say(row("fetch at most 3x xdelta3's patch", "patch / xdelta3:" + xd_text.removesuffix(";"),
            met_unless(xd_missed)))
    say(row("fetch no more than zsync's whole download", "patch ≤ zsync:" + zs_text.removesuffix(";"),
            met_unless(zs_missed)))
    say(row("chunking with a SHA-256 per chunk ≥ 0.8 GB/s on one core", speed_text,
            yes_no(speed_used >= Fraction(8, 10)) if speed_used is not None else "—"))
    say(row("peak disk no higher than one staged copy per changed file",
            f"at most {fixed(2, 100 * disk_worst)} % of the changed file's size over release 1's root",
            met_unless(disk_missed)))
    say(row("memory independent of the file's size beyond the chunk lists",
            f"over the whole file's run:{mem_text} {facts[f'{label} replace chunks']} chunks",
            met_unless(mem_missed)))
    return lines


def notes(facts):
    """How the figures were measured, and with what."""
    lines = []
    say = lines.append
    xdelta3 = (first_line("xdelta3", "-V", stderr=True).split() + [""] * 3)[2].replace(",", "")
    zsync = (first_line("zsync", "-V", stderr=True).split() + [""] * 2)[1].replace("v", "")
    say("- Patch and whole: `corvanthia-release install` (demo build) updating an installed release 1 to release 2, "
        "with and")
    say(f"  without chunk indexes, from nginx with `limit_rate {facts['rate']}` (100 Mbit/s) a request on "
        "/releases/objects/. Bytes")
    say("  fetched: the body bytes of the update's requests in nginx's access log (manifest, signature, index, "
        "ranges).")
    say("  Each run's installed file is checked against release 2's SHA-256.")
    say("- xdelta3 `-e -B <file size, at most 2 GiB> -s old new`: the patch's size. zsync: zsyncmake's defaults; "
        "the body")
    say("  bytes of its requests (control file and ranges) over plain HTTP from the same nginx, unlimited.")
    say("- Peak extra disk: the largest total size of the install root's files, sampled every 10 ms during the update,")
    say("  less its size before; the goal allows the changed file's size and 1 MiB. Peak RSS: `/usr/bin/time`'s "
        "maximum")
    say("  resident set; the memory goal allows the patch 512 bytes a chunk and 4 MiB over the whole file's run.")
    say(machine_line(facts["load before"], facts["load after"]))
    say(f"  xdelta3 {xdelta3}; zsync {zsync}; nginx {nginx_version()}.")
    say(f"- Logs of each run: {facts['data']}/<size>/.")
    return lines


def main(argv):
    if len(argv) == 3 and argv[1] == "table":
        print(table(read_facts(argv[2])))
    elif len(argv) == 3 and argv[1] == "size":
        print(size_text(argv[2]))
    elif len(argv) == 3 and argv[1] == "bytes":
        print(bytes_text(argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
