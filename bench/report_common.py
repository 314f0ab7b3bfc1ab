"""What the reports of bench/patch.sh and bench/install.sh share: their figures, written
with a fixed number of decimals; the facts a benchmark script hands its report; and the
lines about the commit and the machine."""
import datetime
import re
import subprocess
from fractions import Fraction


def exact(text):
    """A figure as the scripts and the tools write it ("12", "0.55", ".5") or a number, exactly."""
    return Fraction(text) if isinstance(text, (int, Fraction)) else Fraction(str(text).strip() or "0")


def fixed(places, value):
    """VALUE with PLACES decimals as bash's printf writes it, so that these tables round as
    the older ones in bench/history.md did: read into an x87 long double (a 64-bit
    significand, to nearest), then rounded to nearest, ties to even."""
    value = exact(value)
    sign = "-" if value < 0 else ""
    value = abs(value)
    if value:
        top = value.numerator.bit_length() - value.denominator.bit_length()  # 2**top <= value, or half of it
        if Fraction(2) ** top > value:
            top -= 1
        unit = Fraction(2) ** (top - 63)
        value = round(value / unit) * unit
    digits = str(round(value * 10 ** places)).rjust(places + 1, "0")
    return sign + (digits[:-places] + "." + digits[-places:] if places else digits)


def size_text(n, mib_places):
    """N bytes in GiB with one decimal from 1 GiB up, below that in MiB with MIB_PLACES."""
    n = int(n)
    if n >= 1073741824:
        return f"{fixed(1, Fraction(n, 1073741824))} GiB"
    return f"{fixed(mib_places, Fraction(n, 1048576))} MiB"


def read_facts(path):
    """The facts a script wrote, one "NAME<tab>VALUE" a line."""
    with open(path, encoding="utf-8") as f:
        return dict(line.rstrip("\n").split("\t", 1) for line in f if line.strip())


def row(*cells):
    return "|" + "".join(f" {cell} |" for cell in cells)


def yes_no(condition):
    return "yes" if condition else "no"


def output(*command, stderr=False):
    """What COMMAND writes (with its errors, if STDERR), without the last newlines; "" when it cannot run."""
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, text=True,
                              stderr=subprocess.STDOUT if stderr else subprocess.DEVNULL)
    except OSError:
        return ""
    return done.stdout.rstrip("\n")


def first_line(*command, stderr=False):
    return output(*command, stderr=stderr).split("\n")[0]


def dated_commit():
    """"2024-01-02 05:07 UTC, commit abc1234", with " (with changes)" when the benchmarked code differs from it."""
    when = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    changed = subprocess.run(["git", "diff", "--quiet", "HEAD", "--", "src", "tools", "bench"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0
    return f"{when}, commit {output('git', 'rev-parse', '--short', 'HEAD')}{' (with changes)' if changed else ''}"


def machine_line(load_before, load_after):
    return f"- Machine: {output('nproc')} cores; load average (1, 5, 15 min) {load_before} before, {load_after} after."


def nginx_version():
    return re.sub(r".*nginx/", "", output("nginx", "-v", stderr=True))
