#!/usr/bin/env bash
# CPU of all client processes over 60 s connected and idle (status-bar title
# poll running) against the same client disconnected; prints the ratio and
# the percent of one core. TRAY_BENCH_SECONDS changes the window.
set -euo pipefail
cd "$(dirname "$0")/.."
# Any build configured with automation (make bench: build-release).
export TARV_E2E_BUILD_DIR="${TARV_BUILD_DIR:-build-e2e}"
if [[ $(id -u) -eq 0 ]]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
exec unshare --net -- sh -c 'ip link set lo up && exec dbus-run-session -- /usr/bin/python3 bench/tray_idle_cpu.py'
