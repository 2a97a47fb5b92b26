#!/usr/bin/env bash
# Page -> native -> page round trip of one bridge call over 500 calls, timed
# inside the page: the client's page through its bridge, against the same
# page in the bare window calling a bare echo handler. Median of 5 means, the
# two alternating.
cd "$(dirname "$0")/.."
source bench/gui/gui_env.bash
mean_of() { sed -n 's/^round trip ms over [0-9]* calls: mean \([0-9.]*\).*/\1/p' | tail -1; }
client=() bare=()
for i in 1 2 3 4 5; do
  rm -rf "$XDG_RUNTIME_DIR"/* "$XDG_DATA_HOME"/* "$XDG_CACHE_HOME"/*
  client+=("$(dbus-run-session -- python3 bench/gui/roundtrip.py "$CLIENT" 2>/dev/null | mean_of)")
  bare+=("$(dbus-run-session -- timeout 120 "$BENCH_GUI_DIR/bare_webview" "$PAGE_DIR" --echo-calls 500 2>/dev/null | mean_of)")
done
c=$(printf '%s\n' "${client[@]}" | { grep . || true; } | median)
b=$(printf '%s\n' "${bare[@]}" | { grep . || true; } | median)
echo "client round trip ms (means: ${client[*]}): median $c"
echo "bare echo round trip ms (means: ${bare[*]}): median $b"
awk -v c="$c" -v b="$b" 'BEGIN { if (b + 0 > 0 && c + 0 > 0) printf "figure: bridge round trip, client/bare echo: %.2f (goal <= 1.2)\n", c / b; else print "figure: bridge round trip, client/bare echo: n/a (goal <= 1.2)" }'
