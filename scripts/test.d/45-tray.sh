#!/usr/bin/env bash
# The status-bar item over D-Bus: the real client under Xvfb registers with a
# watcher this test owns on a private session bus. Runs in a network
# namespace with loopback only. Logs go to artifacts/tray/.
set -euo pipefail
cd "$(dirname "$0")/../.."
# The automation build: the test drives the page through WebKitWebDriver.
export TARV_E2E_BUILD_DIR="${TARV_E2E_BUILD_DIR:-build-e2e}"
[[ -x "$TARV_E2E_BUILD_DIR/src/tarv" ]] || bash scripts/e2e-build.sh
if [[ $(id -u) -eq 0 ]]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
exec unshare --net -- sh -c 'ip link set lo up && exec dbus-run-session -- /usr/bin/python3 tests/e2e/tray_dbus_test.py'
