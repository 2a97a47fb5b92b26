#!/usr/bin/env bash
# Runs every suite: the steps in scripts/test.d/ in name order (front-end
# build, native build and ctest, front-end tests, end-to-end tests).
set -euo pipefail
cd "$(dirname "$0")/.."
export TARV_BUILD_DIR="${TARV_BUILD_DIR:-build}"
# Every process the suites start inherits this mark; the last step names any
# that still runs.
export TARV_TEST_RUN="${TARV_TEST_RUN:-$$-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')}"
status=0
for step in scripts/test.d/*.sh; do
  echo "==> ${step##*/}"
  if ! bash "$step"; then
    echo "FAILED: ${step##*/}"
    status=1
  fi
done
exit $status
