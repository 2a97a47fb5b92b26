#!/usr/bin/env bash
# Front-end unit tests (Vitest) and browser tests (playwright-core driving
# Debian's Chromium against the built dist/).
set -euo pipefail
cd "$(dirname "$0")/../../frontend"
[[ -d node_modules ]] || npm ci --no-audit --no-fund
[[ -f dist/index.html ]] || npm run build
npm run test:unit
npm run test:browser
