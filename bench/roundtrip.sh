#!/usr/bin/env bash
# Page -> native -> page round trip of one bridge call in the real web view,
# timed inside the page over many calls. WebKitWebDriver drives only the
# automation build, so this one runs that build's client.
cd "$(dirname "$0")/.."
source bench/gui/gui_env.bash
CLIENT="$(bash scripts/e2e-build.sh | tail -1)/src/tarv"
dbus-run-session -- python3 bench/gui/roundtrip.py "$CLIENT"
