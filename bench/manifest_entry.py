#!/usr/bin/env python3
"""The one file of a release manifest that bench/patch.sh made: "sha size index_sha
index_size", the index "- 0" when the release has no chunk indexes.
  manifest_entry.py MANIFEST"""
import json
import sys

with open(sys.argv[1], encoding="utf-8") as f:
    entry = json.load(f)["files"][0]
chunks = entry.get("chunks") or {"sha256": "-", "size": 0}
print(entry["sha256"], entry["size"], chunks["sha256"], chunks["size"])
