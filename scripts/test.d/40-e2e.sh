#!/usr/bin/env bash
# End-to-end: the real client under Xvfb, driven through WebKitWebDriver, each
# test class on a session bus of its own. Screenshots and the client's log go to artifacts/e2e/.
# The client comes from the automation build against the standalone fakes
# (scripts/e2e-build.sh). Afterwards every file a run wrote is searched for
# the run's secrets.
set -euo pipefail
cd "$(dirname "$0")/../.."
export TARV_E2E_BUILD_DIR="${TARV_E2E_BUILD_DIR:-build-e2e}"
[[ -x "$TARV_E2E_BUILD_DIR/src/tarv" ]] || bash scripts/e2e-build.sh
# WebKit's sandbox needs user namespaces, which CI containers running as root lack.
if [[ $(id -u) -eq 0 ]]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
# The system's python: the D-Bus and GdkPixbuf bindings come from Debian packages.
py=/usr/bin/python3

"$py" tests/e2e/secret_scan_test.py
scratch="$(mktemp -d /tmp/tarv-e2e-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
# A control-API secret of this run only; sing-box's own configuration is the
# one place allowed to hold it.
control_secret="e2e-$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
# Loopback only (the build's endpoints name fixed fake ports no other run may
# answer); each test class starts its own display and session bus.
TARV_E2E_SCRATCH="$scratch" SINGBOX_CLASH_API_SECRET="$control_secret" \
  bash scripts/isolated.sh "$py" tests/e2e/window_lifecycle_test.py
"$py" tests/e2e/secret_scan.py --secret "$control_secret" \
  --allow '*/sing-box/config.json' --allow '*/sing-box/cache/*.json' "$scratch"

# The whole road against the standalone fakes; it makes its own namespaces and session.
"$py" tests/e2e/road_test.py
