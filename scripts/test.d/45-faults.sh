#!/usr/bin/env bash
# The fault matrix (tests/e2e/fault_matrix_test.py): the real client under
# Xvfb against the standalone fakes, one outside service broken at a time.
# Its own build points every endpoint at the fakes (their own ports, so it
# can run beside the end-to-end road) and waits for the control API 10
# probes instead of 200, so a sing-box that never answers fails in seconds.
set -euo pipefail
cd "$(dirname "$0")/../.."
dir="${TARV_FAULTS_BUILD_DIR:-build-faults}"
base_port="${TARV_FAULTS_BASE_PORT:-47900}"
attempts=10
if [[ $(id -u) -ne 0 ]]; then
  echo "fault matrix: needs root for its private mount namespace; skipped"
  exit 0
fi
werror=OFF
[[ "${CI:-}" == true ]] && werror=ON
# shellcheck disable=SC2086  # TARV_CMAKE_ARGS is a list of words
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${TARV_BUILD_TYPE:-RelWithDebInfo}" -DTARV_WERROR="$werror" \
  -DTARV_BUILD_BENCH=OFF -DTARV_CONTROL_READY_ATTEMPTS="$attempts" ${TARV_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j"${TARV_BUILD_JOBS:-$(nproc)}" --target tarv-e2e-fakes fake-singbox
mapfile -t settings < <("$dir/tests/fakes/e2e/tarv-e2e-fakes" --base-port "$base_port" --print-cmake-args)
[[ ${#settings[@]} -gt 0 ]] || { echo "faults: the fakes printed no settings" >&2; exit 1; }
cmake -S . -B "$dir" "${settings[@]}" >/dev/null
cmake --build "$dir" -j"${TARV_BUILD_JOBS:-$(nproc)}" --target tarv tarv_resources tarv-e2e-fakes fake-singbox
# WebKit's sandbox needs user namespaces, which CI containers running as root lack.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
export TARV_FAULTS_BUILD_DIR="$dir" TARV_FAULTS_BASE_PORT="$base_port" TARV_FAULTS_READY_ATTEMPTS="$attempts"
exec unshare --mount --propagation private bash tests/e2e/fault_namespace.sh
