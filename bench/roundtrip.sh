#!/usr/bin/env bash
# Page -> native -> page round trip of one bridge call in the real web view,
# timed inside the page over many calls.
cd "$(dirname "$0")/.."
source bench/gui/gui_env.bash
dbus-run-session -- python3 bench/gui/roundtrip.py "$CLIENT"
