#!/usr/bin/env bash
# Front-end build: type check, Vite build into frontend/dist (the files the
# native asset table embeds) and the compressed-size report.
set -euo pipefail
cd "$(dirname "$0")/../../frontend"
[[ -d node_modules ]] || npm ci --no-audit --no-fund
npm run build
