#!/usr/bin/env bash
# The fault matrix (tests/e2e/fault_matrix_test.py): the real client under
# Xvfb against the standalone fakes, one outside service broken at a time.
# Its own end-to-end build (scripts/e2e-build.sh) points every endpoint at
# the fakes on their own ports, so it can run beside the road, and waits for
# the control API 10 probes instead of 200, so a sing-box that never answers
# fails in seconds.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir="${TARV_FAULTS_BUILD_DIR:-build-faults}"
base_port="${TARV_FAULTS_BASE_PORT:-47900}"
attempts=10
if [[ $(id -u) -ne 0 ]]; then
  echo "fault matrix: needs root for its private mount namespace; skipped"
  exit 0
fi
TARV_E2E_BUILD_DIR="$dir" TARV_E2E_BASE_PORT="$base_port" \
  TARV_CMAKE_ARGS="${TARV_CMAKE_ARGS:-} -DTARV_CONTROL_READY_ATTEMPTS=$attempts" bash scripts/e2e-build.sh
# WebKit's sandbox needs user namespaces, which CI containers running as root lack.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export TARV_FAULTS_BUILD_DIR="$dir" TARV_FAULTS_BASE_PORT="$base_port" TARV_FAULTS_READY_ATTEMPTS="$attempts"
exec unshare --mount --propagation private bash tests/e2e/fault_namespace.sh
