#!/usr/bin/env bash
# Configures and builds the native tree in $TARV_BUILD_DIR (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/compiler_cache.sh
dir="${TARV_BUILD_DIR:-build}"
werror=OFF
[[ "${CI:-}" == true ]] && werror=ON
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${TARV_BUILD_TYPE:-RelWithDebInfo}" \
  -DTARV_WERROR="$werror" "${TARV_LAUNCHER_ARGS[@]}" ${TARV_CMAKE_ARGS:-} >/dev/null
cmake --build "$dir" -j"$(nproc)"
