#!/usr/bin/env python3
"""What a release's first install has to fetch, from its manifest: "files bytes raw alone".
files and bytes are the game's files and their sizes as installed; raw is the sum of its
distinct objects' sizes, which a first install fetches once each; alone is the same with
each object that has a compressed form counted at that form's size: every chunk of the
file compressed alone (a frame each) at the level the release was packed with, the raw
file where that saved too little for the release tool to keep the form.
  release_bytes.py MANIFEST"""
import json
import sys

if len(sys.argv) != 2:
    sys.exit(__doc__)
with open(sys.argv[1], encoding="utf-8") as f:
    entries = json.load(f)["files"]
objects = {}
for e in entries:
    form = e.get("zstd")
    objects[(e["sha256"], e["size"])] = form["size"] if form else e["size"]
print(len(entries), sum(e["size"] for e in entries), sum(size for _, size in objects), sum(objects.values()))
