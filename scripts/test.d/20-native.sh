#!/usr/bin/env bash
# Native build (a test build: endpoints on loopback, no benchmarks) and every
# GoogleTest suite, in a network namespace of loopback only that fails the step
# on any name look-up (scripts/isolated.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
TARV_TEST_BUILD=1 bash scripts/build.sh
bash scripts/isolated.sh ctest --test-dir "${TARV_BUILD_DIR:-build}" --output-on-failure \
  -j"${TARV_CTEST_JOBS:-$(nproc)}" --timeout "${TARV_CTEST_TIMEOUT:-900}"
