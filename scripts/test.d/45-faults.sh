#!/usr/bin/env bash
# The fault matrix (tests/e2e/fault_matrix_test.py): the real client under
# Xvfb against the standalone fakes, one outside service broken at a time.
# It shares the road's end-to-end build (scripts/e2e-build.sh: every endpoint
# at the fakes, 10 control-API probes instead of 200).
set -euo pipefail
cd "$(dirname "$0")/../.."
dir="${TARV_E2E_BUILD_DIR:-build-e2e}"
base_port="${TARV_E2E_BASE_PORT:-47800}"
attempts="${TARV_E2E_READY_ATTEMPTS:-10}"
if [[ $(id -u) -ne 0 ]]; then
  echo "fault matrix: needs root for its private mount namespace; skipped"
  exit 0
fi
[[ -x "$dir/src/tarv" ]] || TARV_E2E_BUILD_DIR="$dir" TARV_E2E_BASE_PORT="$base_port" bash scripts/e2e-build.sh
# WebKit's sandbox needs user namespaces, which CI containers running as root lack.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export TARV_FAULTS_BUILD_DIR="$dir" TARV_FAULTS_BASE_PORT="$base_port" TARV_FAULTS_READY_ATTEMPTS="$attempts"
exec unshare --mount --net --propagation private bash tests/e2e/fault_namespace.sh
