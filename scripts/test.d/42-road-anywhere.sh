#!/usr/bin/env bash
# The road again, from the same tree placed under /tmp at a path with blanks
# below a read-only parent (tests/scripts/road_anywhere.sh): the sandbox keeps
# a tree wherever it lives visible. Artifacts go to artifacts/e2e-anywhere/.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ $(id -u) -ne 0 ]]; then
  echo "road anywhere: needs root for its mount namespace; skipped"
  exit 0
fi
export TARV_E2E_BUILD_DIR="${TARV_E2E_BUILD_DIR:-build-e2e}"
[[ -x "$TARV_E2E_BUILD_DIR/src/tarv" ]] || bash scripts/e2e-build.sh
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
place="$(mktemp -d "/tmp/tarv road XXXXXX")"
status=0
unshare --mount --propagation private bash tests/scripts/road_anywhere.sh "$PWD" "$place" || status=$?
# Outside the namespace the bind mounts are gone: only the empty folders remain.
rmdir "$place/read-only parent/the tree" "$place/read-only parent" "$place" ||
  { echo "road anywhere: $place is not empty afterwards" >&2; status=1; }
exit "$status"
