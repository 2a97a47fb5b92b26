#!/usr/bin/env bash
# Start to visible main window (the page reports its start-up), against a bare
# WebKitGTK window showing the same page when it has loaded. Median of 7,
# the two alternating so that other load on the machine meets both alike.
cd "$(dirname "$0")/.."
source bench/gui/gui_env.bash
client=() bare=()
for i in 1 2 3 4 5 6 7; do
  rm -rf "$XDG_RUNTIME_DIR"/* "$XDG_DATA_HOME"/* "$XDG_CACHE_HOME"/*
  run=$(dbus-run-session -- "$BENCH_GUI_DIR/map_timer" 30000 "$CLIENT" 2>/dev/null | tail -1)
  if [[ "$run" == timeout ]]; then
    echo "the client's page never reported its start-up (static entry page embedded?): no ratio"
    exit 0
  fi
  client+=("$run")
  bare+=("$(dbus-run-session -- "$BENCH_GUI_DIR/map_timer" 30000 "$BENCH_GUI_DIR/bare_webview" "$PAGE_DIR" 2>/dev/null | tail -1)")
done
c=$(printf '%s\n' "${client[@]}" | median)
b=$(printf '%s\n' "${bare[@]}" | { grep -v timeout || true; } | median)
echo "page: $PAGE_DIR"
echo "client start->visible ms (runs: ${client[*]}): median $c"
echo "bare webview start->visible ms (runs: ${bare[*]}): median $b"
awk -v c="$c" -v b="$b" 'BEGIN { if (b + 0 > 0) printf "figure: start to window visible, client/bare: %.2f (goal <= 1.15)\n", c / b; else print "figure: start to window visible, client/bare: n/a (goal <= 1.15)" }'
