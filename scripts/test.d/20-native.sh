#!/usr/bin/env bash
# Native build and every GoogleTest suite.
set -euo pipefail
bash scripts/build.sh
ctest --test-dir "${TARV_BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" --timeout 900
