#!/usr/bin/env bash
# Include ranks: no include in src/ points upward.
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 scripts/check_layers.py
