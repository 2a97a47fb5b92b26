#!/usr/bin/env bash
# Resident memory of every client process (the client and its web processes)
# a few seconds after start-up.
cd "$(dirname "$0")/.."
source bench/gui/gui_env.bash
dbus-run-session -- bash -c '
  "$0" >/dev/null 2>&1 &
  pid=$!
  sleep 8
  tree() { echo "$1"; for c in $(ps -o pid= --ppid "$1"); do tree "$c"; done; }
  total=0
  for p in $(tree "$pid"); do
    name=$(ps -o comm= -p "$p" || true)
    kb=$(awk "/^VmRSS:/ {print \$2}" "/proc/$p/status" 2>/dev/null || echo 0)
    [[ -n "$kb" ]] || kb=0
    echo "  $name ($p): $((kb / 1024)) MiB"
    total=$((total + kb))
  done
  echo "resident memory of all client processes: $((total / 1024)) MiB"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
' "$CLIENT"
