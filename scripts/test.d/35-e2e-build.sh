#!/usr/bin/env bash
# The client built against the standalone fakes (build-e2e/), for the road.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/e2e-build.sh
