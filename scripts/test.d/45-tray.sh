#!/usr/bin/env bash
# The status-bar item over D-Bus: the real client under Xvfb registers with a
# watcher this test owns on a private session bus. Runs in a network
# namespace with loopback only. Logs go to artifacts/tray/.
set -euo pipefail
cd "$(dirname "$0")/../.."
export TARV_BUILD_DIR="${TARV_BUILD_DIR:-build}"
[[ -x "$TARV_BUILD_DIR/src/tarv" ]] || bash scripts/build.sh
if [[ $(id -u) -eq 0 ]]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
exec unshare --net -- sh -c 'ip link set lo up && exec dbus-run-session -- /usr/bin/python3 tests/e2e/tray_dbus_test.py'
