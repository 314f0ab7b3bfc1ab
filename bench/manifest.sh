#!/usr/bin/env bash
# Manifest benchmarks, one per process so that each peak memory is its own, beside
# `openssl dgst -sha256` over the same bytes as the floor.
#   bench/manifest.sh            (builds the demo preset first)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset demo --log-level=WARNING >/dev/null
cmake --build --preset demo --target manifest_bench >/dev/null
dump=$(mktemp -d)
trap 'rm -rf "$dump"' EXIT
for name in BM_Read BM_Sha256 BM_FetchVerifyRead BM_StateText; do
  for arg in 0 1; do
    CV_BENCH_DUMP=$dump build/demo/bench/manifest_bench --benchmark_filter="^$name/$arg\$" \
      --benchmark_min_time=2 2>/dev/null | grep "^$name" || true
  done
done
for f in "$dump"/manifest0.json "$dump"/manifest1.json; do
  size=$(stat -c %s "$f")
  /usr/bin/time -f "openssl dgst -sha256 over $size bytes: %e s, peak %M KB" openssl dgst -sha256 "$f" >/dev/null
done
