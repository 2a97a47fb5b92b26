#!/usr/bin/env bash
# The status-bar item under a real panel (Debian's StatusNotifier watcher and
# standalone tray) under Xvfb: artifacts/tray/panel.png and panel-menu.png.
# Needs haskell-status-notifier-item-utils and haskell-gtk-sni-tray-utils.
set -euo pipefail
cd "$(dirname "$0")/.."
export TARV_E2E_BUILD_DIR="${TARV_E2E_BUILD_DIR:-build-e2e}"
if [[ $(id -u) -eq 0 ]]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
exec unshare --net -- sh -c 'ip link set lo up && exec dbus-run-session -- /usr/bin/python3 tests/e2e/tray_panel_screenshot.py'
