#!/usr/bin/env bash
# Builds the front end (when its sources are here), the native client, and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -f frontend/package.json ]]; then
  (cd frontend && npm run build)
fi
bash scripts/build.sh
exec "${TARV_BUILD_DIR:-build}/src/tarv"
