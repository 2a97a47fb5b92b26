#!/usr/bin/env bash
# Configures and builds the client for the end-to-end tests and the GUI
# benchmarks in $TARV_E2E_BUILD_DIR (default build-e2e): the only build that
# lets WebKitWebDriver drive it (--automation). Every cache variable those
# builds need is set here, in one place.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${TARV_E2E_BUILD_DIR:-build-e2e}"
werror=OFF
[[ "${CI:-}" == true ]] && werror=ON
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${TARV_BUILD_TYPE:-RelWithDebInfo}" \
  -DTARV_WERROR="$werror" -DTARV_AUTOMATION=ON -DTARV_BUILD_TESTS=OFF -DTARV_BUILD_BENCH=OFF \
  ${TARV_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j"${TARV_BUILD_JOBS:-$(nproc)}"
echo "e2e build ready in $dir"
