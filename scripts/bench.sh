#!/usr/bin/env bash
# Runs every benchmark program of the given build directory, then every
# bench/*.sh script (ratios measured against other programs).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-release}"
for b in "$dir"/bench/bench_*; do
  [[ -x "$b" ]] || continue
  echo "==> ${b##*/}"
  "$b" --benchmark_min_time=0.2
done
for s in bench/*.sh; do
  [[ -f "$s" ]] || continue
  echo "==> ${s##*/}"
  TARV_BUILD_DIR="$dir" bash "$s"
done
