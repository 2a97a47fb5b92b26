#!/usr/bin/env bash
# Page -> native -> page round trip of one bridge call in the real web view,
# timed inside the page over many calls. WebKitWebDriver drives only the
# automation build, so this one runs that build's client.
cd "$(dirname "$0")/.."
source bench/gui/gui_env.bash
bash scripts/e2e-build.sh >/dev/null
CLIENT="${TARV_E2E_BUILD_DIR:-build-e2e}/src/tarv"
dbus-run-session -- python3 bench/gui/roundtrip.py "$CLIENT"
