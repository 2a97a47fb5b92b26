#!/usr/bin/env bash
# End-to-end: the real client under Xvfb, driven through WebKitWebDriver, in a
# private D-Bus session. Screenshots and the client's log go to artifacts/e2e/.
set -euo pipefail
cd "$(dirname "$0")/../.."
export TARV_BUILD_DIR="${TARV_BUILD_DIR:-build}"
[[ -x "$TARV_BUILD_DIR/src/tarv" ]] || bash scripts/build.sh
# WebKit's sandbox needs user namespaces, which CI containers running as root lack.
if [[ $(id -u) -eq 0 ]]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
dbus-run-session -- python3 tests/e2e/window_lifecycle_test.py
# The whole road against the standalone fakes; it makes its own namespaces and session.
export TARV_E2E_BUILD_DIR="${TARV_E2E_BUILD_DIR:-build-e2e}"
[[ -x "$TARV_E2E_BUILD_DIR/src/tarv" ]] || bash scripts/e2e-build.sh
python3 tests/e2e/road_test.py
