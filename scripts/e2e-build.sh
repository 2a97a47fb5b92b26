#!/usr/bin/env bash
# Builds the client in build-e2e/ against the standalone fakes
# (tests/fakes/e2e): every endpoint build setting names one of their fixed
# loopback ports and the pinned sing-box digest is that of fake-singbox, so
# the client runs its production code unchanged. The fakes program itself
# prints the settings, so ports and digest have one source.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/compiler_cache.sh
dir="${TARV_E2E_BUILD_DIR:-build-e2e}"
base_port="${TARV_E2E_BASE_PORT:-47800}"
jobs="${TARV_BUILD_JOBS:-$(nproc)}"
werror=OFF
[[ "${CI:-}" == true ]] && werror=ON
common=(-G Ninja -DCMAKE_BUILD_TYPE="${TARV_BUILD_TYPE:-RelWithDebInfo}" -DTARV_WERROR="$werror"
        -DTARV_BUILD_TESTS=ON -DTARV_BUILD_BENCH=OFF
        # A sing-box that never answers fails after 10 probes, not 200, so the
        # fault matrix ends in seconds; a working start answers the first.
        -DTARV_CONTROL_READY_ATTEMPTS="${TARV_E2E_READY_ATTEMPTS:-10}")
# The client embeds the built front end; build it when it is missing.
if [[ ! -f frontend/dist/index.html ]]; then
  (cd frontend && { [[ -d node_modules ]] || npm ci --no-audit --no-fund; } && npm run build)
fi
# The window shell's automation switch, when the tree has one.
grep -q 'TARV_AUTOMATION' CMakeLists.txt && common+=(-DTARV_AUTOMATION=ON)
# shellcheck disable=SC2086  # TARV_CMAKE_ARGS is a list of words
cmake -S . -B "$dir" "${common[@]}" "${TARV_LAUNCHER_ARGS[@]}" ${TARV_CMAKE_ARGS:-} >/dev/null
# fake-singbox's bytes do not depend on the settings, so its digest taken now
# still holds after the reconfigure below.
cmake --build "$dir" -j"$jobs" --target tarv-e2e-fakes fake-singbox
mapfile -t settings < <("$dir/tests/fakes/e2e/tarv-e2e-fakes" --base-port "$base_port" --print-cmake-args)
[[ ${#settings[@]} -gt 0 ]] || { echo "e2e-build: the fakes printed no settings" >&2; exit 1; }
cmake -S . -B "$dir" "${settings[@]}" >/dev/null
# tarv_resources carries the helper script with the pinned digest next to the binary.
cmake --build "$dir" -j"$jobs" --target tarv tarv_resources tarv-e2e-fakes fake-singbox
echo "e2e build ready in $dir (fakes from port $base_port)"
