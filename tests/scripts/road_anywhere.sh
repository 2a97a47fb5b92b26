#!/usr/bin/env bash
# Run by scripts/test.d/42-road-anywhere.sh in a private mount namespace, with
# the real tree and an empty folder under /tmp: binds the tree at a path with
# blanks below a read-only parent inside that folder, and runs the road from
# there. The mounts end with the namespace; nothing here removes anything.
set -euo pipefail
tree=$1 place=$2
parent="$place/read-only parent"
at="$parent/the tree"
mkdir -p "$at"
mount --bind "$parent" "$parent"
mount -o remount,bind,ro "$parent"
mount --bind "$tree" "$at"
if touch "$parent/probe" 2>/dev/null; then
  echo "road anywhere: the parent folder is not read-only" >&2
  exit 1
fi
cd "$at"
echo "road anywhere: running the road from $at"
TARV_E2E_ARTIFACTS=artifacts/e2e-anywhere exec /usr/bin/python3 "$at/tests/e2e/road_test.py"
