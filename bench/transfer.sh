#!/usr/bin/env bash
# The bytes of a first install of real game data. Each of Debian's data packages named
# (apt-get download; unpacked with dpkg-deb -x) is packed as a release at the release
# tool's default level and installed through `corvanthia-release install` (the launcher's
# own update run) from nginx on 127.0.0.1. For each: its raw bytes, the bytes of the first
# install over the wire (the bodies of its requests, manifest and signature included, from
# nginx's access log), each chunk compressed alone at the same level (from the manifest:
# its compressed forms, and the raw objects without one), and the ratio of the two; goal
# at most 1.02x.
#   bench/transfer.sh [WORK_DIR [PACKAGE...]]  default build/bench; supertuxkart-data and
#                                              wesnoth-1.16-data (about 780 MB to fetch, 900
#                                              MB unpacked, 4 GB in WORK_DIR at most)
# Long: packing at level 19 takes about 190 s a GiB on every core. The packages are kept
# in WORK_DIR/transfer/ and each release until the package or the release tool changes.
# The table is printed and written to WORK_DIR/transfer-results.md. Never run by the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
. scripts/site.sh
port=47970
work=${1:-$src/build/bench}
if [ "$#" -gt 0 ]; then shift; fi
packages=("$@")
[ "${#packages[@]}" -gt 0 ] || packages=(supertuxkart-data wesnoth-1.16-data)
data=$work/transfer
results=$work/transfer-results.md

bash scripts/setup
cmake --preset demo --log-level=WARNING >/dev/null
cmake --build --preset demo -j 2 --target corvanthia-release >/dev/null
tool=$src/build/demo/corvanthia-release
key=$(cat demo/release-key.pub)
mkdir -p "$data"
log=$data/access.log
rm -f "$log"

pids=()
# Under set -e a failing kill (of a server that is gone already) would become the exit status.
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
size_text() { python3 bench/install_report.py size "$1"; }  # BYTES

# PACKAGE: its .deb in $data/debs/, downloaded once for each version; then the release of
# what it unpacks to in $data/PACKAGE/site/, packed and signed once for each .deb and build
# of the release tool. Sets deb.
release_of() {
  local pkg=$1 version size dir=$data/$1 made
  version=$(apt-cache show --no-all-versions "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | head -n 1)
  if [ -z "$version" ]; then
    echo "bench/transfer.sh: apt-cache knows no package $pkg (apt-get update, or name another)" >&2
    exit 1
  fi
  mkdir -p "$data/debs"
  deb=$(find "$data/debs" -maxdepth 1 -name "${pkg}_*.deb" | head -n 1)
  if [ -z "$deb" ] || [ "$(dpkg-deb -f "$deb" Version)" != "$version" ]; then
    size=$(apt-cache show --no-all-versions "$pkg" | sed -n 's/^Size: //p' | head -n 1)
    echo "$pkg: downloading $version ($(size_text "${size:-0}"))"
    find "$data/debs" -maxdepth 1 -name "${pkg}_*.deb" -delete
    (cd "$data/debs" && apt-get download -q=2 "$pkg")
    deb=$(find "$data/debs" -maxdepth 1 -name "${pkg}_*.deb" | head -n 1)
    [ -n "$deb" ] || { echo "bench/transfer.sh: apt-get download $pkg left no .deb" >&2; exit 1; }
  fi
  made="$(basename "$deb") $(stat -c %Y "$tool")"
  if [ "$(cat "$dir/made-of" 2>/dev/null)" != "$made" ] || [ ! -f "$dir/site/releases/manifest.json.sig" ] ||
     [ ! -s "$dir/links" ]; then
    echo "$pkg: unpacking and packing at the default level (slow: every core)"
    rm -rf "$dir" && mkdir -p "$dir"
    dpkg-deb -x "$deb" "$dir/game"
    # Links into other packages (fonts, mostly) are no game data, and a release holds files only.
    find "$dir/game" -type l -printf '.' -delete | wc -c > "$dir/links"
    "$tool" pack "$dir/game" "$dir/site" --version "$version" > "$dir/pack.out"
    "$tool" sign "$dir/site" demo/release-key.pem >/dev/null
    rm -rf "$dir/game"  # the site holds it all now
    echo "$made" > "$dir/made-of"
  fi
}

for pkg in "${packages[@]}"; do release_of "$pkg"; done

locations=()
for pkg in "${packages[@]}"; do locations+=("location /$pkg/ { alias $data/$pkg/site/; access_log $log; }"); done
site_start "$data" $port --workers 2 "sendfile on;" "keepalive_requests 100000;" "${locations[@]}" ||
  { echo "bench/transfer.sh: $site_error" >&2; exit 1; }
pids+=("$site_pid")

{
  echo "# Transfer of real game data"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet HEAD -- src tools 2>/dev/null || echo ' (with changes)'), $(nproc) cores."
  echo
  echo "| Package | files (links dropped) | raw | .deb | first install over the wire | of which the manifest | each chunk alone | ratio | goal | met |"
  echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |"
} > "$results"
failed=0
for pkg in "${packages[@]}"; do
  dir=$data/$pkg
  read -r files bytes raw alone < <(python3 bench/release_bytes.py "$dir/site/releases/manifest.json")
  deb=$(find "$data/debs" -maxdepth 1 -name "${pkg}_*.deb" | head -n 1)
  level=$(grep -o 'level [0-9]*' "$dir/pack.out" | cut -d' ' -f2)
  manifest=$(cat "$dir/site/releases/manifest.json" "$dir/site/releases/manifest.json.sig" | wc -c)
  find "$dir/site" -type f -exec cat {} + >/dev/null  # nginx serves from memory
  rm -rf "$dir/root" && sync
  mark=$(wc -l < "$log")
  echo "$pkg: first install"
  start=$(date +%s%N)
  status=0
  "$tool" install --site "https://127.0.0.1:$port/$pkg" --key "$key" --ca demo/ca.pem --root "$dir/root" \
    >"$dir/install.log" 2>&1 || status=$?
  end=$(date +%s%N)
  sleep 0.5  # nginx logs a request as it ends
  wire=$(awk -v m="$mark" -v p="/$pkg/" 'NR > m && index($7, p) == 1 { b += $10 } END { printf "%.0f", b }' "$log")
  got=$(find "$dir/root/game" -type f -printf '%s\n' 2>/dev/null | awk '{n++; s += $1} END {printf "%d %d", n, s}')
  rm -rf "$dir/root"
  if [ "$status" != 0 ] || [ "$got" != "$files $bytes" ]; then
    echo "  exit status $status, left $got (files bytes), not $files $bytes: $(tail -n 2 "$dir/install.log")"
    failed=1
    ratio=failed met=—
  else
    # Three decimals, and the goal held by the exact ratio: a manifest of many small files
    # can take the second decimal to the edge.
    read -r ratio met < <(python3 -c "from fractions import Fraction as F; r = F($wire, $alone)
print('%.3f' % r, 'yes' if r <= F(102, 100) else 'no')")
  fi
  printf '  %s over the wire in %d.%02d s, each chunk alone %s: %sx\n' "$(size_text "$wire")" \
    $(((end - start) / 1000000000)) $(((end - start) / 10000000 % 100)) "$(size_text "$alone")" "$ratio"
  echo "| $pkg $(dpkg-deb -f "$deb" Version) | $files ($(cat "$dir/links")) | $(size_text "$raw") | $(size_text "$(stat -c %s "$deb")") |" \
    "$(size_text "$wire") ($wire bytes) | $(size_text "$manifest") | $(size_text "$alone") ($alone bytes, level $level) |" \
    "${ratio}x | ≤ 1.02x | $met |" >> "$results"
done
{
  echo
  echo "- raw: the distinct objects of the release, which a first install fetches once each. .deb: Debian's package as"
  echo "  downloaded, for reference. Over the wire: the bodies of all the install's requests (manifest and signature"
  echo "  included), from nginx's access log (\`\$body_bytes_sent\`); the manifest: its bytes and its signature's. Each"
  echo "  chunk alone: the manifest's compressed forms (a zstd frame a chunk), and the raw size of each object without one."
  echo "- Ours is \`corvanthia-release install\` (demo build), from nginx $(nginx -v 2>&1 | sed 's/.*nginx\///') on 127.0.0.1."
} >> "$results"
echo
cat "$results"
[ "$failed" = 0 ] || { echo "some installs failed (above)"; exit 1; }
