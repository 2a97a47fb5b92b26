#!/usr/bin/env bash
# Configures and builds the native tree in $TARV_BUILD_DIR (default build/),
# with $TARV_BUILD_JOBS jobs (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/compiler_cache.sh
dir="${TARV_BUILD_DIR:-build}"
werror=OFF
[[ "${CI:-}" == true ]] && werror=ON
# TARV_TEST_BUILD=1: the settings of a build that only runs the suites.
test_args=()
if [[ -n "${TARV_TEST_BUILD:-}" ]]; then
  source scripts/lib/test_build.sh
  test_args=("${TARV_TEST_BUILD_ARGS[@]}")
fi
# shellcheck disable=SC2086  # TARV_CMAKE_ARGS is a list of words
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${TARV_BUILD_TYPE:-RelWithDebInfo}" \
  -DTARV_WERROR="$werror" "${TARV_LAUNCHER_ARGS[@]}" "${test_args[@]}" ${TARV_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j"${TARV_BUILD_JOBS:-$(nproc)}"
