#!/usr/bin/env bash
# Last: no process the suites started may still run (fakes, sing-box stand-ins,
# Xvfb, web processes, session buses, anything from the tree). Each one is
# named, ended by its pid, and fails the step.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec python3 scripts/survivors.py "$PWD" "${TARV_TEST_RUN:-}"
