#!/usr/bin/env bash
# Proportional set size (smaps_rollup) of every client process (the client and
# its web processes) 10 s after start, signed in on home from the cached
# session, against the bare WebKitGTK window showing the same page. Median of 3,
# the two alternating. A screenshot of each client run's window is kept.
cd "$(dirname "$0")/.."
source bench/gui/gui_env.bash
SEED="$TARV_BUILD_DIR/bench/seed_signed_in"
[[ -x "$SEED" ]] || { echo "no $SEED: no ratio"; exit 0; }
mkdir -p artifacts/bench
export SEED PAGE_DIR BENCH_GUI_DIR CLIENT
dbus-run-session -- bash -c '
  set -u
  median() { sort -n | awk "{a[NR]=\$1} END {if (NR==0) print \"nan\"; else print a[int((NR+1)/2)]}"; }
  printf "%s" throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
  python3 bench/gui/bench_backend.py bench/gui/login_reply.json &
  backend=$!
  trap "kill $backend 2>/dev/null" EXIT
  tree() { echo "$1"; for c in $(ps -o pid= --ppid "$1"); do tree "$c"; done; }
  # KiB of PSS of a process and its descendants, 10 s after it started.
  pss_after_start() {
    "$@" >/dev/null 2>&1 &
    local pid=$! total=0 kb
    sleep 10
    for p in $(tree "$pid"); do
      kb=$(awk "/^Pss:/ {print \$2}" "/proc/$p/smaps_rollup" 2>/dev/null || true)
      total=$((total + ${kb:-0}))
    done
    [[ -n "${SHOT:-}" ]] && import -window root "$SHOT" 2>/dev/null
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    echo "$total"
  }
  client=() bare=()
  for i in 1 2 3; do
    # The keyring daemon keeps its collection under the data directory.
    find "$XDG_DATA_HOME" "$XDG_CACHE_HOME" -mindepth 1 -maxdepth 1 ! -name keyrings -exec rm -rf {} +
    rm -f "$XDG_RUNTIME_DIR"/*.sock*
    "$SEED" "$XDG_DATA_HOME/com.tarv.desktop" bench/gui/login_reply.json bench@example.net bench-password ||
      { echo "could not seed the signed-in state: no ratio"; exit 0; }
    client+=("$(SHOT=artifacts/bench/memory-client-$i.png pss_after_start "$CLIENT")")
    bare+=("$(pss_after_start "$BENCH_GUI_DIR/bare_webview" "$PAGE_DIR")")
  done
  c=$(printf "%s\n" "${client[@]}" | median)
  b=$(printf "%s\n" "${bare[@]}" | median)
  echo "client PSS KiB 10 s after start (runs: ${client[*]}): median $c"
  echo "bare webview PSS KiB 10 s after start (runs: ${bare[*]}): median $b"
  awk -v c="$c" -v b="$b" "BEGIN { if (b + 0 > 0) printf \"figure: PSS 10 s after start, client/bare: %.2f (goal <= 1.10)\\n\", c / b; else print \"figure: PSS 10 s after start, client/bare: n/a (goal <= 1.10)\" }"
' 2>artifacts/bench/memory.log
