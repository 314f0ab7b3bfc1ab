#!/usr/bin/env python3
"""The table of bench/install.sh: the medians of each run's figures (SAMPLES/KEY, a line
"wall-s cpu-s peak-kb" a run, or "failed WHY"; SAMPLES/KEY-wire, bytes over the wire)
beside the contenders', against the goals; and the sizes its progress lines give.
  install_report.py table FACTS SAMPLES   the table in Markdown; FACTS is the script's
                                          "NAME<tab>VALUE" file
  install_report.py size BYTES            BYTES as a size ("4.0 MiB")"""
import os
import re
import sys
from fractions import Fraction

import report_common
from report_common import dated_commit, exact, first_line, fixed, machine_line, nginx_version, read_facts, row, yes_no

FAILED = "failed"


class Samples:
    def __init__(self, folder):
        self.folder = folder

    def median(self, key, field):
        """The median of FIELD (1 wall, 2 CPU, 3 peak) over KEY's runs, the lower of the two
        middle ones when they are even; FAILED when any run failed."""
        path = os.path.join(self.folder, key)
        if not os.path.exists(path):
            return FAILED
        with open(path, encoding="utf-8") as f:
            lines = [line.split() for line in f if line.strip()]
        if not lines or any(line[0] == FAILED for line in lines):
            return FAILED
        values = sorted(exact(line[field - 1]) for line in lines)
        return values[(len(values) + 1) // 2 - 1]


def size_text(n):
    return report_common.size_text(n, 1)


def seconds(value):
    return FAILED if value == FAILED else f"{fixed(2, value)} s"


def holds(value, op, goal):
    return {">=": value >= goal, "<=": value <= goal}[op]


def table(facts, samples):
    median = samples.median

    def side(work, ours, theirs, their_name, op=None, goal=None):
        """A row of two median times; the ratio is theirs/ours, so above 1.0 ours is faster.
        The goal is met when the ratio, as written, holds OP GOAL."""
        a, b = median(ours, 1), median(theirs, 1)
        ratio = met = goal_text = "—"
        if op:
            goal_text = f"{op.replace('>=', '≥').replace('<=', '≤')} {goal}x"
        if a != FAILED and b != FAILED and a != 0:
            ratio = fixed(2, b / a)
            if op:
                met = yes_no(holds(exact(ratio), op, exact(goal)))
            ratio += "x"
        return row(work, seconds(a), f"{their_name}: {seconds(b)}", ratio, goal_text, met)

    def slower(work, ours, theirs, their_name, goal):
        """A row of two median times whose ratio is ours/theirs: the goal is met at GOAL or below."""
        a, b = median(ours, 1), median(theirs, 1)
        ratio = met = "—"
        if a != FAILED and b != FAILED and b != 0:
            ratio = fixed(2, a / b)
            met = yes_no(exact(ratio) <= exact(goal))
            ratio += f"x (ours/{their_name.split(' ')[0]}'s)"
        return row(work, seconds(a), f"{their_name}: {seconds(b)}", ratio, f"≤ {goal}x", met)

    def rate(key, size, files):
        """Throughput and CPU per GB of a median run."""
        wall, cpu = median(key, 1), median(key, 2)
        if wall == FAILED:
            return FAILED
        return (f"{fixed(2, wall)} s, {fixed(0, exact(files) / wall)} files/s, "
                f"{fixed(2, cpu / (exact(size) / 1073741824))} CPU s/GB")

    lines = ["# Install benchmark", ""]
    say = lines.append
    if facts["quick"] == "1":
        say("**Quick mode: small sizes, one run each. It checks the script; its figures measure nothing.**")
        say("")
    runs = facts["runs"]
    runs_text = "one run each" if runs == "1" else \
        f"medians of {runs} runs, interleaved (ours, then each contender, in turn)"
    say(f"{dated_commit()}, {runs_text}.")
    say("")
    say(row("Work", "ours", "contender", "ratio", "goal", "met"))
    say(row("---", "---", "---", "---", "---", "---"))
    large = f"{size_text(facts['large bytes'])}"
    say(side(f"{large} in {facts['large files']} files, download+verify+install", "large-ours", "large-curl",
             "curl --parallel-max 6 (download only)", ">=", "1.0"))
    cpu_a, cpu_b = median("large-ours", 2), median("large-curl", 2)
    if cpu_a == FAILED or cpu_b == FAILED or cpu_b == 0:
        say(row("the same, client CPU seconds", seconds(cpu_a), f"curl: {seconds(cpu_b)}", "—",
                "≤ 1.1x (ours/curl's)", "—"))
    else:
        cpu_ratio = fixed(2, cpu_a / cpu_b)
        say(row("the same, client CPU seconds", f"{fixed(2, cpu_a)} s", f"curl: {fixed(2, cpu_b)} s",
                f"{cpu_ratio}x (ours/curl's)", "≤ 1.1x", yes_no(exact(cpu_ratio) <= Fraction(11, 10))))
    say(side("the same, for reference", "large-ours", "large-aria2c", "aria2c -j6 (download only)"))
    small_ratio = small_met = "—"
    ours_wall, curl_wall = median("small-ours", 1), median("small-curl", 1)
    if ours_wall != FAILED and curl_wall != FAILED and ours_wall != 0:
        small_ratio = fixed(2, curl_wall / ours_wall)
        small_met = yes_no(exact(small_ratio) >= 1 and median("small-ours", 2) <= median("small-curl", 2))
        small_ratio += "x"
    small_bytes, small_files = facts["small bytes"], facts["small files"]
    say(row(f"{size_text(small_bytes)} in {small_files} files", rate("small-ours", small_bytes, small_files),
            f"curl: {rate('small-curl', small_bytes, small_files)}", small_ratio, "≥ 1.0x, CPU s/GB ≤ curl's",
            small_met))
    say(slower(f"{size_text(facts['one bytes'])} in one file at 4 MiB/s a connection, first install", "one-ours",
               "one-aria2c", "aria2c -x6 -s6 (download only)", "1.1"))
    lines.extend(compressed_rows(facts, samples))
    say(side(f"repair of the {large}", "repair-ours", "repair-openssl", "openssl dgst -sha256", ">=", "1.6"))
    say(side(f"check of {facts['many files']} installed files", "check-ours", "check-find",
             "find -printf over the game folder", ">=", "1.0"))
    peak = median("manifest-check", 3)
    manifest_bytes = int(facts["manifest bytes"])
    limit_kb = (64000000 + manifest_bytes) // 1024
    if peak == FAILED:
        peak_text, mem_met = FAILED, "—"
    else:
        peak_text = f"{fixed(1, peak * 1024 / 1000000)} MB peak (max RSS)"
        mem_met = yes_no(peak <= limit_kb)
    say(row(f"{size_text(manifest_bytes)} manifest ({facts['manifest count']} entries), a check", peak_text,
            "—", "—", f"≤ 64 MB + the manifest: {fixed(1, Fraction(limit_kb * 1024, 1000000))} MB", mem_met))
    # The install phase's seconds, the seconds of its saves of the state, and their count.
    save = re.fullmatch(r"([0-9.]+) ([0-9.]+) ([0-9]+)", facts["saves"])
    work = f"first install of {facts['huge files']} files, the install phase"
    if save:
        phase, saving = exact(save[1]), exact(save[2])
        share = fixed(1, 100 * saving / phase)
        measured = f"{fixed(2, phase)} s, of which saving the state {fixed(2, saving)} s in {save[3]} saves: {share} %"
        say(row(work, measured, "—", "—", "saving ≤ 10 % of the phase (one run)", yes_no(exact(share) <= 10)))
    else:
        say(row(work, facts["saves"], "—", "—", "saving ≤ 10 % of the phase", "—"))
    frame = median("frame", 1)
    if frame == FAILED:
        frame_text, frame_met = FAILED, "—"
    else:
        frame_text = f"{fixed(0, frame * 1000)} ms (median of {facts['frames']})"
        frame_met = yes_no(frame < Fraction(3, 10))
    say(row("start to first frame", frame_text, "—", "—", "< 300 ms, process start to first buffer swap",
            frame_met))
    say("")
    lines += notes(facts, samples)
    return "\n".join(lines)


def compressed_rows(facts, samples):
    """The compressible game's first install: bytes over the wire against its raw objects and
    against each chunk compressed alone; wall time against the same game without forms."""
    median = samples.median
    files, raw, alone = facts["zgame files"], exact(facts["zgame raw"]), exact(facts["zgame alone"])
    wire, raw_wire = median("zgame-wire", 1), median("zgame-raw-wire", 1)

    def amount(n):
        return FAILED if n == FAILED else size_text(n)

    lines = []
    work = f"{size_text(raw)} compressible game in {files} files, first install: bytes over the wire"
    ratio = "—" if wire == FAILED or raw == 0 else f"{fixed(2, wire / raw)}x (ours/raw)"
    lines.append(row(work, amount(wire), f"raw: {size_text(raw)} (the `--no-compress` release's install: "
                     f"{amount(raw_wire)})", ratio, "—", "—"))
    ratio = met = "—"
    if wire != FAILED and alone != 0:
        ratio = fixed(2, wire / alone)
        met = yes_no(exact(ratio) <= Fraction(102, 100))
        ratio += "x (ours/alone)"
    lines.append(row(f"the same against each chunk compressed alone at level {facts['zgame level']}", amount(wire),
                     f"the manifest's forms, raw files without one: {size_text(alone)}", ratio, "≤ 1.02x", met))
    a, b = median("zgame-ours", 1), median("zgame-raw-ours", 1)
    ratio = met = "—"
    if a != FAILED and b != FAILED and b != 0:
        ratio = fixed(2, a / b)
        met = yes_no(exact(ratio) <= 1)
        ratio += "x (ours/raw's)"
    lines.append(row("the same, wall time over loopback", seconds(a),
                     f"the same game packed `--no-compress`: {seconds(b)}", ratio, "≤ 1.0x (no slower than raw)", met))
    return lines


def notes(facts, samples):
    """With what the figures were measured, and how."""
    lines = []
    say = lines.append
    say(machine_line(facts["load before"], facts["load after"]))
    curl = " ".join(first_line("curl", "--version").split(" ")[:2])
    aria2c = (first_line("aria2c", "--version").split(" ") + [""] * 3)[2]
    openssl = (first_line("openssl", "version").split(" ") + [""] * 2)[1]
    say(f"- curl: {curl}; aria2c: {aria2c}; openssl: {openssl}; nginx: {nginx_version()}.")
    say("- Ours is `corvanthia-release install` (demo build): manifest, signature, download, SHA-256 of every byte, "
        "install.")
    say("  The contenders download only. nginx serves from memory (the site is read once first); each run starts")
    say("  after the last one's writes are on disk. 4 MiB/s a connection: nginx's `limit_rate 4m`, which holds each")
    say("  request to it.")
    say("- The compressible game: `bench/make_game.py compressible` (text, tables of records, random bytes), packed at")
    say("  the release tool's default level. Bytes over the wire: the bodies of every request of the install (manifest")
    say("  and signature included) in nginx's access log (`$body_bytes_sent`), median of the runs.")
    say("- First frame: the demo launcher with `--portable` under Xvfb (software OpenGL), from its own report "
        f"({facts['frame line']}).")
    say(f"  Its clock counts from the process start in the kernel's ticks ({os.sysconf('SC_CLK_TCK')} a second). "
        f"Release site: {facts['frame site']}.")
    say(f"- Each run's figures: {samples.folder}/ (wall s, CPU s, peak KB; `*-wire`: bytes).")
    return lines


def main(argv):
    if len(argv) == 4 and argv[1] == "table":
        print(table(read_facts(argv[2]), Samples(argv[3])))
    elif len(argv) == 3 and argv[1] == "size":
        print(size_text(argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
