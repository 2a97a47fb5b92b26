#!/usr/bin/env bash
# Runs every benchmark program of the given build directory, then every
# bench/*.sh script (ratios measured against other programs). The figures
# (lines starting "figure:") are printed again at the end, together.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build-release}"
figures=$(mktemp)
load_before=$(uptime)
trap 'rm -f "$figures"' EXIT
for b in "$dir"/bench/bench_*; do
  [[ -x "$b" ]] || continue
  echo "==> ${b##*/}"
  "$b" --benchmark_min_time=0.2 --benchmark_color=false | tee -a "$figures"
done
for s in bench/*.sh; do
  [[ -f "$s" ]] || continue
  echo "==> ${s##*/}"
  TARV_BUILD_DIR="$dir" bash "$s" | tee -a "$figures"
done
echo "==> figures (ratios interleave client and reference; other load on the machine stretches the timed ones)"
grep "figure: " "$figures" | sed "s/.*figure: /  /" || echo "  none"
echo "  machine load at the start: $load_before"
echo "  machine load at the end:  $(uptime)"
