#!/usr/bin/env python3
"""Whether an install root holds exactly one release, judged from the release alone.

    scripts/root_matches.py [--ignore-case] [--allow PATH]... ROOT MANIFEST PLATFORM FOLDER...

FOLDER... are the folders the release was packed from (the game folder, then the
platform's own files), MANIFEST the manifest.json published for them, PLATFORM the member
of its "platforms" that the launcher installs. It checks that

  - the manifest lists exactly the folders' files, each with its SHA-256 and size, so that
    the release judged is the one the site served;
  - ROOT/game holds exactly those files as regular files, byte for byte, and, on linux,
    executable where the folder's file is; besides them only folders (the launcher
    leaves emptied ones) and the --allow paths (the player's own files);
  - ROOT/state.json is exactly the state that lists them: the manifest's version, each
    path with its SHA-256 and size, no white space, paths in byte order.

--ignore-case takes names in the game folder in any letter case, as Windows does.
Nothing of the launcher's or the release tool's code is used: every file is read here.
Prints each fault on a line and exits 1; prints nothing and exits 0 when the root matches.
scripts/soak calls faults() directly; the end-to-end scripts and scripts/demo run this.
"""

import argparse
import filecmp
import hashlib
import json
import os
import stat
import sys
from pathlib import Path


def _files(folder):
    """Every entry below folder that is not a folder: relative path ("/" between names)
    -> its full path."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in filenames + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
            full = Path(dirpath) / name
            out[full.relative_to(folder).as_posix()] = full
    return out


def _sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(1 << 20):
            digest.update(block)
    return digest.hexdigest()


def _regular(path):
    return stat.S_ISREG(os.lstat(path).st_mode)


def _executable(path):
    return bool(os.stat(path).st_mode & stat.S_IXUSR)


def state_text(version, files):
    """state.json for a release: version, then path -> (SHA-256, size) in byte order of the
    path, with no white space; strings escaped as JSON requires, other text as UTF-8."""
    members = ",".join(f'{json.dumps(p, ensure_ascii=False)}:["{sha}",{size}]'
                       for p, (sha, size) in sorted(files.items(), key=lambda item: item[0].encode()))
    return f'{{"version":{json.dumps(version, ensure_ascii=False)},"files":{{{members}}}}}'


def _first_difference(got, want):
    i = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    return f"at character {i}, {got[max(0, i - 30):i + 40]!r} where {want[max(0, i - 30):i + 40]!r} was expected"


def faults(root, manifest, platform, folders, ignore_case=False, allowed=()):
    """What keeps ROOT from holding exactly the release of FOLDERS published as MANIFEST:
    one sentence per fault, the empty list when it holds it."""
    root, found_faults = Path(root), []
    name = str.lower if ignore_case else str

    # The release as made: the folders' files, each in one folder only.
    release, source = {}, {}
    for folder in map(Path, folders):
        if not folder.is_dir():
            return [f"the release folder {folder} is missing"]
        for path, full in _files(folder).items():
            if path in release:
                found_faults.append(f"{path} is in two of the release's folders")
            elif not _regular(full):
                found_faults.append(f"the release's {full} is not a regular file")
            else:
                release[path] = (_sha256(full), full.stat().st_size)
                source[path] = full

    # The release as published.
    try:
        document = json.loads(Path(manifest).read_text(encoding="utf-8"))
        entries = document["files"] + document["platforms"].get(platform, [])
        version = document["version"]
        listed = {}
        for e in entries:
            if e["path"] in listed:
                found_faults.append(f"the manifest lists {e['path']} twice")
            listed[e["path"]] = (e["sha256"], e["size"])
    except (OSError, ValueError, KeyError, TypeError, AttributeError) as e:
        return found_faults + [f"the manifest {manifest} cannot be read: {type(e).__name__}: {e}"]
    for path in sorted(set(listed) | set(release)):
        if path not in release:
            found_faults.append(f"the manifest lists {path}, which the release's folders do not hold")
        elif path not in listed:
            found_faults.append(f"the manifest does not list the release's {path}")
        elif listed[path] != release[path]:
            found_faults.append(f"the manifest gives {path} as {listed[path]}, the release's folders as {release[path]}")

    # The game folder.
    game = root / "game"
    if not game.is_dir():
        return found_faults + [f"{game} is not a folder"]
    in_game = {name(p): full for p, full in _files(game).items()}
    wanted = {name(p): p for p in release}
    spare = {name(p) for p in allowed}
    for key in sorted(set(wanted) - set(in_game)):
        kind = "a folder" if (game / wanted[key]).is_dir() else "missing"
        found_faults.append(f"game/{wanted[key]} of release {version} is {kind}")
    for key in sorted(set(in_game) - set(wanted) - spare):
        found_faults.append(f"game/{in_game[key].relative_to(game).as_posix()} is not in release {version}")
    for key in sorted(set(wanted) & set(in_game)):
        path, full = wanted[key], in_game[key]
        if not _regular(full):
            found_faults.append(f"game/{path} is not a regular file")
        elif not filecmp.cmp(full, source[path], shallow=False):
            found_faults.append(f"game/{path} differs from release {version}")
        elif platform == "linux" and _executable(source[path]) and not _executable(full):
            found_faults.append(f"game/{path} is not executable, as the release's file is")

    # The installed state.
    state = root / "state.json"
    want = state_text(version, release)
    try:
        got = state.read_bytes().decode("utf-8", errors="replace")
    except OSError as e:
        found_faults.append(f"{state} cannot be read: {e.strerror}")
    else:
        if got != want:
            found_faults.append(f"state.json does not list exactly release {version}: {_first_difference(got, want)}")
    return found_faults


def main():
    parser = argparse.ArgumentParser(prog="scripts/root_matches.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--ignore-case", action="store_true", help="names in the game folder in any letter case")
    parser.add_argument("--allow", action="append", default=[], metavar="PATH",
                        help="a file of the game folder that the release does not list but may be there")
    parser.add_argument("root")
    parser.add_argument("manifest")
    parser.add_argument("platform")
    parser.add_argument("folders", nargs="+", metavar="folder")
    args = parser.parse_args()
    found = faults(args.root, args.manifest, args.platform, args.folders, args.ignore_case, args.allow)
    for fault in found:
        print(fault)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
